"""Ceph's RADOS Gateway, a real S3 server on a throw-away cluster of one node."""
