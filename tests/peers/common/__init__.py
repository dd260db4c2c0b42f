"""What the peers share: free ports and peer processes (proc), the request
handler of the Python HTTP peers (http_peer), a raw answering server in
threads of the test process (request_server), and the tests' Signature
Version 4 signer (sigv4)."""
