"""Test peers: the servers the end-to-end tests talk to, all on 127.0.0.1.

Each peer is started from Python (a function returning a handle with its
address, files and a stop()) or from the shell through run.py.
"""
