"""The tests' Signature Version 4 signer lives beside the peers that use it
too (peers/common/sigv4.py); the end-to-end tests import it from here."""

from peers.common.sigv4 import (  # noqa: F401
    EMPTY_SHA256, STREAMING, aws_chunked, connection, encode_path, s3_exchange, s3_request, sign, signing_key)
