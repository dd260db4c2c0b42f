"""TDS 7.x wire format: packets, PRELOGIN, LOGIN7 and the server's tokens.

Only what a SQL Server answering a FreeTDS client needs.  All multi-byte
integers inside messages are little-endian, except the packet header length
and the PRELOGIN option table (big-endian) and the LOGINACK version.
"""

import struct

# Packet types (header byte 0).
PKT_SQL_BATCH = 0x01
PKT_RPC = 0x03
PKT_REPLY = 0x04
PKT_ATTENTION = 0x06
PKT_TRANSACTION = 0x0E
PKT_LOGIN7 = 0x10
PKT_SSPI = 0x11
PKT_PRELOGIN = 0x12

STATUS_EOM = 0x01
HEADER_SIZE = 8
MAX_MESSAGE = 16 * 1024 * 1024  # a bound on any reassembled client message

# Token types.
TOK_RETURNSTATUS = 0x79
TOK_COLMETADATA = 0x81
TOK_ERROR = 0xAA
TOK_INFO = 0xAB
TOK_RETURNVALUE = 0xAC
TOK_LOGINACK = 0xAD
TOK_FEATUREEXTACK = 0xAE
TOK_ROW = 0xD1
TOK_ENVCHANGE = 0xE3
TOK_SSPI = 0xED
TOK_DONE = 0xFD
TOK_DONEPROC = 0xFE
TOK_DONEINPROC = 0xFF

# DONE status bits.
DONE_FINAL = 0x00
DONE_MORE = 0x01
DONE_ERROR = 0x02
DONE_INXACT = 0x04
DONE_COUNT = 0x10
DONE_ATTN = 0x20
DONE_SRVERROR = 0x100

# DONE CurCmd values as SQL Server reports them.
CMD_SELECT = 0xC1
CMD_INSERT = 0xC3
CMD_DELETE = 0xC4
CMD_UPDATE = 0xC5
CMD_OTHER = 0x00

# ENVCHANGE types.
ENV_DATABASE = 1
ENV_LANGUAGE = 2
ENV_PACKETSIZE = 4
ENV_COLLATION = 7
ENV_BEGIN_TRAN = 8
ENV_COMMIT_TRAN = 9
ENV_ROLLBACK_TRAN = 10

# Data types used in results and parsed in RPC parameters.
TYPE_NULL = 0x1F
TYPE_INT1 = 0x30
TYPE_BIT = 0x32
TYPE_INT2 = 0x34
TYPE_INT4 = 0x38
TYPE_DATETIM4 = 0x3A
TYPE_FLT4 = 0x3B
TYPE_MONEY = 0x3C
TYPE_DATETIME = 0x3D
TYPE_FLT8 = 0x3E
TYPE_MONEY4 = 0x7A
TYPE_INT8 = 0x7F
TYPE_GUID = 0x24
TYPE_INTN = 0x26
TYPE_DATEN = 0x28
TYPE_TIMEN = 0x29
TYPE_DATETIME2N = 0x2A
TYPE_DATETIMEOFFSETN = 0x2B
TYPE_BITN = 0x68
TYPE_DECIMALN = 0x6A
TYPE_NUMERICN = 0x6C
TYPE_FLTN = 0x6D
TYPE_MONEYN = 0x6E
TYPE_DATETIMN = 0x6F
TYPE_BIGVARBIN = 0xA5
TYPE_BIGVARCHR = 0xA7
TYPE_BIGBINARY = 0xAD
TYPE_BIGCHAR = 0xAF
TYPE_NVARCHAR = 0xE7
TYPE_NCHAR = 0xEF
TYPE_TEXT = 0x23
TYPE_IMAGE = 0x22
TYPE_NTEXT = 0x63

# SQL_Latin1_General_CP1_CI_AS: LCID 1033, case/kana/width insensitive, sort 52.
COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])

NVARCHAR_MAX_CHARS = 4000
PLP_NULL = 0xFFFFFFFFFFFFFFFF


class ProtocolError(Exception):
    """The client sent something this server cannot make sense of."""


# --- packets ---------------------------------------------------------------

def recv_exact(sock, count):
    data = bytearray()
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return bytes(data)


def read_message(sock):
    """Reads packets up to end-of-message; returns (type, payload) or None at EOF."""
    payload = bytearray()
    first_type = None
    while True:
        header = recv_exact(sock, HEADER_SIZE)
        if header is None:
            return None
        ptype, status, length = header[0], header[1], struct.unpack(">H", header[2:4])[0]
        if length < HEADER_SIZE:
            raise ProtocolError("packet length %d below header size" % length)
        body = recv_exact(sock, length - HEADER_SIZE)
        if body is None:
            return None
        if first_type is None:
            first_type = ptype
        elif ptype == PKT_ATTENTION:
            # A cancel in the middle of a message drops what came before.
            return PKT_ATTENTION, b""
        payload += body
        if len(payload) > MAX_MESSAGE:
            raise ProtocolError("message larger than %d bytes" % MAX_MESSAGE)
        if status & STATUS_EOM:
            return first_type, bytes(payload)


def packets(ptype, payload, packet_size, final=True):
    """Splits a message into packets of at most packet_size bytes; with final
    False even the last one leaves the message open (more would follow)."""
    room = packet_size - HEADER_SIZE
    chunks = [payload[i:i + room] for i in range(0, len(payload), room)] or [b""]
    out = bytearray()
    for number, chunk in enumerate(chunks, start=1):
        status = STATUS_EOM if final and number == len(chunks) else 0
        out += struct.pack(">BBHHBB", ptype, status, len(chunk) + HEADER_SIZE, 0, number % 256, 0)
        out += chunk
    return bytes(out)


# --- PRELOGIN ---------------------------------------------------------------

PRELOGIN_VERSION = 0
PRELOGIN_ENCRYPTION = 1
PRELOGIN_INSTOPT = 2
PRELOGIN_THREADID = 3
PRELOGIN_MARS = 4
PRELOGIN_TRACEID = 5
PRELOGIN_FEDAUTH = 6
PRELOGIN_TERMINATOR = 0xFF

ENCRYPT_NAMES = {0: "off", 1: "on", 2: "not_supported", 3: "required"}


def parse_prelogin(payload):
    options = {}
    pos = 0
    while pos < len(payload) and payload[pos] != PRELOGIN_TERMINATOR:
        if pos + 5 > len(payload):
            raise ProtocolError("truncated PRELOGIN option table")
        token, offset, length = struct.unpack(">BHH", payload[pos:pos + 5])
        options[token] = payload[offset:offset + length]
        pos += 5
    result = {}
    version = options.get(PRELOGIN_VERSION)
    if version and len(version) >= 6:
        major, minor, build = version[0], version[1], struct.unpack(">H", version[2:4])[0]
        result["client_version"] = "%d.%d.%d" % (major, minor, build)
    encryption = options.get(PRELOGIN_ENCRYPTION)
    if encryption:
        result["encryption"] = ENCRYPT_NAMES.get(encryption[0], str(encryption[0]))
    instance = options.get(PRELOGIN_INSTOPT)
    if instance is not None:
        result["instance"] = instance.split(b"\0")[0].decode("latin-1")
    mars = options.get(PRELOGIN_MARS)
    if mars:
        result["mars"] = bool(mars[0])
    return result


def build_prelogin_reply(server_version):
    """VERSION, ENCRYPTION = not supported (this server has no TLS), INSTOPT, THREADID, MARS."""
    major, minor, build = server_version
    entries = [
        (PRELOGIN_VERSION, struct.pack(">BBHH", major, minor, build, 0)),
        (PRELOGIN_ENCRYPTION, bytes([2])),
        (PRELOGIN_INSTOPT, b"\0"),
        (PRELOGIN_THREADID, b""),
        (PRELOGIN_MARS, bytes([0])),
    ]
    table_size = 5 * len(entries) + 1
    table = bytearray()
    data = bytearray()
    for token, value in entries:
        table += struct.pack(">BHH", token, table_size + len(data), len(value))
        data += value
    table.append(PRELOGIN_TERMINATOR)
    return bytes(table + data)


# --- LOGIN7 -----------------------------------------------------------------

LOGIN_FIELDS = ("host_name", "user", "password", "app_name", "server_name",
                "extension", "library", "language", "database")

TDS_VERSIONS = {
    0x70000000: "7.0", 0x07000000: "7.0", 0x71000000: "7.1", 0x71000001: "7.1",
    0x72090002: "7.2", 0x730A0003: "7.3", 0x730B0003: "7.3", 0x74000004: "7.4",
}


def decode_password(raw):
    """Undoes the LOGIN7 obfuscation: XOR 0xA5, then swap the nibbles."""
    plain = bytes((((b ^ 0xA5) << 4) & 0xF0) | (((b ^ 0xA5) >> 4) & 0x0F) for b in raw)
    return plain.decode("utf-16-le", "replace")


def encode_password(text):
    """The client's side of the obfuscation, for tests of decode_password."""
    raw = text.encode("utf-16-le")
    return bytes(((((b << 4) & 0xF0) | ((b >> 4) & 0x0F)) ^ 0xA5) for b in raw)


def _utf16_field(payload, offset, chars):
    return payload[offset:offset + 2 * chars].decode("utf-16-le", "replace")


def parse_login7(payload):
    if len(payload) < 94:
        raise ProtocolError("LOGIN7 shorter than its fixed part")
    (length, version, packet_size, client_prog_ver, client_pid, connection_id,
     flags1, flags2, type_flags, flags3, _tz, lcid) = struct.unpack("<IIIIIIBBBBiI", payload[:36])
    login = {
        "tds_version_raw": version,
        "tds_version": TDS_VERSIONS.get(version, "0x%08X" % version),
        "packet_size": packet_size,
        "client_program_version": "0x%08X" % client_prog_ver,
        "client_pid": client_pid,
        "lcid": lcid,
        "option_flags1": flags1,
        "option_flags2": flags2,
        "type_flags": type_flags,
        "option_flags3": flags3,
        "integrated_security": bool(flags2 & 0x80),
        "odbc": bool(flags2 & 0x02),
        "read_only_intent": bool(type_flags & 0x20),
    }
    pos = 36
    raw_password = b""
    for name in LOGIN_FIELDS:
        offset, chars = struct.unpack("<HH", payload[pos:pos + 4])
        pos += 4
        if name == "password":
            raw_password = payload[offset:offset + 2 * chars]
        elif name == "extension":
            login["extension"] = (offset, chars)
        else:
            login[name] = _utf16_field(payload, offset, chars)
    login["client_id"] = payload[pos:pos + 6].hex()
    pos += 6
    sspi_offset, sspi_len = struct.unpack("<HH", payload[pos:pos + 4])
    pos += 4
    attach_offset, attach_chars = struct.unpack("<HH", payload[pos:pos + 4])
    pos += 4
    pos += 4  # change password
    sspi_long = struct.unpack("<I", payload[pos:pos + 4])[0]
    if sspi_len == 0xFFFF and sspi_long:
        sspi_len = sspi_long
    login["sspi"] = payload[sspi_offset:sspi_offset + sspi_len]
    login["attach_db_file"] = _utf16_field(payload, attach_offset, attach_chars)
    login["password"] = decode_password(raw_password)
    login["feature_ext"] = _feature_ext(payload, flags3, login.pop("extension"))
    return login


def _feature_ext(payload, flags3, extension):
    """Lists the feature ids of a 7.4 FeatureExt block (fExtension in OptionFlags3)."""
    offset, size = extension
    if not flags3 & 0x10 or size < 4:
        return []
    start = struct.unpack("<I", payload[offset:offset + 4])[0]
    features = []
    pos = start
    while pos < len(payload) and payload[pos] != 0xFF and len(features) < 32:
        if pos + 5 > len(payload):
            break
        feature, data_len = payload[pos], struct.unpack("<I", payload[pos + 1:pos + 5])[0]
        features.append(feature)
        pos += 5 + data_len
    return features


def sspi_kind(blob):
    """Names the security package whose first message this is."""
    if not blob:
        return None
    if blob.startswith(b"NTLMSSP\0"):
        return "ntlm"
    if blob[:1] == b"\x60":
        # GSS-API initial context token: SPNEGO or raw Kerberos by its mechanism OID.
        if b"\x2b\x06\x01\x05\x05\x02" in blob[:32]:
            return "spnego"
        return "kerberos"
    return "unknown"


# --- token builders -----------------------------------------------------------

def b_varchar(text):
    raw = text.encode("utf-16-le")
    return bytes([len(raw) // 2]) + raw


def us_varchar(text):
    raw = text.encode("utf-16-le")
    return struct.pack("<H", len(raw) // 2) + raw


def loginack(tds_version_raw, prog_name, prog_version):
    ack_version = 0x07000000 if tds_version_raw == 0x70000000 else tds_version_raw
    body = bytes([1]) + struct.pack(">I", ack_version) + b_varchar(prog_name) + bytes(prog_version)
    return bytes([TOK_LOGINACK]) + struct.pack("<H", len(body)) + body


def envchange_text(kind, new, old):
    body = bytes([kind]) + b_varchar(new) + b_varchar(old)
    return bytes([TOK_ENVCHANGE]) + struct.pack("<H", len(body)) + body


def envchange_bytes(kind, new, old):
    body = bytes([kind, len(new)]) + new + bytes([len(old)]) + old
    return bytes([TOK_ENVCHANGE]) + struct.pack("<H", len(body)) + body


def message(token, number, state, severity, text, server, line, tds72):
    body = struct.pack("<iBB", number, state, severity) + us_varchar(text)
    body += b_varchar(server) + b_varchar("")
    body += struct.pack("<i" if tds72 else "<H", line)
    return bytes([token]) + struct.pack("<H", len(body)) + body


def done(token, status, curcmd, rowcount, tds72):
    return bytes([token]) + struct.pack("<HH", status, curcmd) + struct.pack(
        "<Q" if tds72 else "<I", rowcount)


def sspi_token(blob):
    return bytes([TOK_SSPI]) + struct.pack("<H", len(blob)) + blob


def return_status(value):
    return bytes([TOK_RETURNSTATUS]) + struct.pack("<i", value)


def feature_ext_ack():
    return bytes([TOK_FEATUREEXTACK, 0xFF])
