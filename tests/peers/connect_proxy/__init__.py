"""An HTTP proxy that only tunnels (CONNECT), in threads of the test process."""
