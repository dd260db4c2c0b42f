"""A relay in front of an S3 peer that damages PUT bodies on the way."""
