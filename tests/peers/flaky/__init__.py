"""A server that cuts a download or resets an upload after N bytes: its
server (flaky_http.py) and the handle that starts it (flaky.py)."""
