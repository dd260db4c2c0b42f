"""Vault stand-in: its server (vault_server.py) and the handle that starts it (vault.py)."""
