"""Nextcloud's chunked upload endpoint behind the Apache WebDAV peer: its
server (chunking_http.py) and the handle that starts it (chunking.py)."""
