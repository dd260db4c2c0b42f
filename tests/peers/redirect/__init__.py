"""A server that answers with redirects: its server (redirect_http.py) and
the handle that starts it (redirect.py)."""
