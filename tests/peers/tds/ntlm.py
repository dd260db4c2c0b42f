"""Just enough NTLM to see who a client claims to be: read NEGOTIATE and
AUTHENTICATE, answer with a CHALLENGE.  Nothing is verified."""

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
