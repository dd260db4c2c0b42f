"""The test certificate authority and the HTTP(S) server class of the Python peers."""
