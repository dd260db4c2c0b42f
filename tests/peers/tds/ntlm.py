"""Just enough NTLM for a server: read NEGOTIATE and AUTHENTICATE, answer with
a CHALLENGE, and check an NTLMv2 response against the account's password, as
the domain controller would for SQL Server.  MD4 is written out here: the
hashlib of an OpenSSL 3 system may not offer it."""

import hashlib
import hmac
import os
import struct
import time

SIGNATURE = b"NTLMSSP\0"
NEGOTIATE_UNICODE = 0x00000001
REQUEST_TARGET = 0x00000004
NEGOTIATE_NTLM = 0x00000200
ALWAYS_SIGN = 0x00008000
TARGET_TYPE_DOMAIN = 0x00010000
EXTENDED_SESSION_SECURITY = 0x00080000
TARGET_INFO = 0x00800000
NEGOTIATE_VERSION = 0x02000000
NEGOTIATE_128 = 0x20000000
KEY_EXCHANGE = 0x40000000
NEGOTIATE_56 = 0x80000000

MIRRORED = (NEGOTIATE_UNICODE | NEGOTIATE_NTLM | ALWAYS_SIGN | EXTENDED_SESSION_SECURITY
            | NEGOTIATE_128 | KEY_EXCHANGE | NEGOTIATE_56)


def message_type(blob):
    if len(blob) < 12 or not blob.startswith(SIGNATURE):
        return None
    return struct.unpack("<I", blob[8:12])[0]


def _field(blob, pos):
    length, _max, offset = struct.unpack("<HHI", blob[pos:pos + 8])
    return blob[offset:offset + length]


def parse_negotiate(blob):
    flags = struct.unpack("<I", blob[12:16])[0]
    info = {"negotiate_flags": "0x%08X" % flags}
    if len(blob) >= 32:
        info["domain"] = _field(blob, 16).decode("latin-1")
        info["workstation"] = _field(blob, 24).decode("latin-1")
    return info


def build_challenge(client_flags, domain, computer):
    flags = (client_flags & MIRRORED) | REQUEST_TARGET | TARGET_TYPE_DOMAIN | TARGET_INFO
    target = domain.encode("utf-16-le")
    filetime = int((time.time() + 11644473600) * 10**7)
    info = b"".join([
        _av(2, domain.encode("utf-16-le")), _av(1, computer.encode("utf-16-le")),
        _av(4, domain.lower().encode("utf-16-le")), _av(3, computer.lower().encode("utf-16-le")),
        _av(7, struct.pack("<Q", filetime)), _av(0, b""),
    ])
    header_size = 56
    blob = SIGNATURE + struct.pack("<I", 2)
    blob += struct.pack("<HHI", len(target), len(target), header_size)
    blob += struct.pack("<I", flags) + os.urandom(8) + bytes(8)
    blob += struct.pack("<HHI", len(info), len(info), header_size + len(target))
    blob += bytes([10, 0]) + struct.pack("<H", 19041) + bytes([0, 0, 0, 15])
    return blob + target + info


def _av(av_id, value):
    return struct.pack("<HH", av_id, len(value)) + value


def parse_authenticate(blob):
    flags = struct.unpack("<I", blob[60:64])[0] if len(blob) >= 64 else 0
    encoding = "utf-16-le" if flags & NEGOTIATE_UNICODE else "latin-1"
    nt_response = _field(blob, 20)
    return {
        "domain": _field(blob, 28).decode(encoding, "replace"),
        "user": _field(blob, 36).decode(encoding, "replace"),
        "workstation": _field(blob, 44).decode(encoding, "replace"),
        "authenticate_flags": "0x%08X" % flags,
        "ntlm_v2": len(nt_response) > 24,
    }


def response_matches(authenticate, challenge, password):
    """Whether the NTLMv2 response of an AUTHENTICATE message answers the
    CHALLENGE message sent, for the password of the user and domain it names.
    An NTLMv1 response (24 bytes) never matches: only v2 is checked."""
    flags = struct.unpack("<I", authenticate[60:64])[0] if len(authenticate) >= 64 else 0
    encoding = "utf-16-le" if flags & NEGOTIATE_UNICODE else "latin-1"
    user = _field(authenticate, 36).decode(encoding, "replace")
    domain = _field(authenticate, 28).decode(encoding, "replace")
    nt_response = _field(authenticate, 20)
    if len(nt_response) <= 24:
        return False
    proof, blob = nt_response[:16], nt_response[16:]
    server_challenge = challenge[24:32]
    key = _hmac_md5(md4(password.encode("utf-16-le")), (user.upper() + domain).encode("utf-16-le"))
    return hmac.compare_digest(proof, _hmac_md5(key, server_challenge + blob))


def _hmac_md5(key, data):
    return hmac.new(key, data, hashlib.md5).digest()


def md4(data):
    """MD4 (RFC 1320), which the NT password hash is made with."""
    def rotate(x, n):
        return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF

    length = len(data)
    data = data + b"\x80" + bytes((55 - length) % 64) + struct.pack("<Q", length * 8)
    state = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    rounds = [
        (lambda x, y, z: (x & y) | (~x & z), 0, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15],
         [3, 7, 11, 19]),
        (lambda x, y, z: (x & y) | (x & z) | (y & z), 0x5A827999,
         [0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15], [3, 5, 9, 13]),
        (lambda x, y, z: x ^ y ^ z, 0x6ED9EBA1, [0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15],
         [3, 9, 11, 15]),
    ]
    for start in range(0, len(data), 64):
        words = struct.unpack("<16I", data[start:start + 64])
        a, b, c, d = state
        for function, constant, order, shifts in rounds:
            for i, index in enumerate(order):
                a = rotate((a + function(b, c, d) + words[index] + constant) & 0xFFFFFFFF, shifts[i % 4])
                a, b, c, d = d, a, b, c
        state = [(x + y) & 0xFFFFFFFF for x, y in zip(state, [a, b, c, d])]
    return struct.pack("<4I", *state)
