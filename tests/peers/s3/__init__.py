"""S3 peer: s3rver from npm behind a Signature Version 4 check (server.js),
and the handle that starts it (s3.py)."""
