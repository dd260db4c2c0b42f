"""Answers that never end, in threads of the test process."""
