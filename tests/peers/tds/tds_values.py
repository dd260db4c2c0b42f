"""Column metadata, row values and RPC parameter values in TDS encoding."""

import datetime
import decimal
import struct
import uuid

import tds_wire as w

INT32_MIN, INT32_MAX = -2**31, 2**31 - 1


# --- result sets --------------------------------------------------------------

def infer_columns(names, rows, tds72):
    """Chooses a TDS type per column from the values SQLite returned.

    SQLite keeps INT columns as integers and (N)VARCHAR columns as text, so the
    values tell the declared kind well enough for a client that reads text.
    """
    columns = []
    for index, name in enumerate(names):
        values = [row[index] for row in rows if row[index] is not None]
        columns.append({"name": name, "kind": _kind_of(values, tds72)})
    return columns


def _kind_of(values, tds72):
    if not values:
        return "nvarchar"
    if all(isinstance(v, int) for v in values):
        if all(INT32_MIN <= v <= INT32_MAX for v in values):
            return "int"
        return "bigint"
    if all(isinstance(v, (int, float)) for v in values):
        return "float"
    if all(isinstance(v, bytes) for v in values):
        return "varbinary"
    if tds72 and any(len(_text(v)) > w.NVARCHAR_MAX_CHARS for v in values):
        return "nvarchar_max"
    return "nvarchar"


def _text(value):
    if isinstance(value, bytes):
        return value.hex()
    if isinstance(value, float) and value.is_integer():
        return repr(value)
    return str(value)


def colmetadata(columns, version):
    """version: the TDS version of the login; 7.0 has no collations, 7.2 widened UserType."""
    out = bytearray([w.TOK_COLMETADATA]) + struct.pack("<H", len(columns))
    collation = w.COLLATION if version >= 0x71000000 else b""
    for column in columns:
        out += struct.pack("<I" if version >= 0x72000000 else "<H", 0)  # UserType
        out += struct.pack("<H", 0x0001 | 0x0008)  # nullable, updatable unknown
        out += _type_info(column["kind"], collation)
        out += w.b_varchar(column["name"])
    return bytes(out)


def _type_info(kind, collation):
    if kind == "int":
        return bytes([w.TYPE_INTN, 4])
    if kind == "bigint":
        return bytes([w.TYPE_INTN, 8])
    if kind == "float":
        return bytes([w.TYPE_FLTN, 8])
    if kind == "varbinary":
        return bytes([w.TYPE_BIGVARBIN]) + struct.pack("<H", 8000)
    if kind == "nvarchar_max":
        return bytes([w.TYPE_NVARCHAR]) + struct.pack("<H", 0xFFFF) + collation
    return bytes([w.TYPE_NVARCHAR]) + struct.pack("<H", 2 * w.NVARCHAR_MAX_CHARS) + collation


def row(columns, values):
    out = bytearray([w.TOK_ROW])
    for column, value in zip(columns, values):
        out += encode_value(column["kind"], value)
    return bytes(out)


def encode_value(kind, value):
    if kind in ("int", "bigint"):
        size = 4 if kind == "int" else 8
        if value is None:
            return b"\0"
        return bytes([size]) + int(value).to_bytes(size, "little", signed=True)
    if kind == "float":
        return b"\0" if value is None else bytes([8]) + struct.pack("<d", float(value))
    if kind == "varbinary":
        return struct.pack("<H", 0xFFFF) if value is None else struct.pack("<H", len(value)) + value
    if kind == "nvarchar_max":
        return _plp(None if value is None else _text(value).encode("utf-16-le"))
    if value is None:
        return struct.pack("<H", 0xFFFF)
    raw = _text(value).encode("utf-16-le")[:2 * w.NVARCHAR_MAX_CHARS]
    return struct.pack("<H", len(raw)) + raw


def _plp(raw):
    if raw is None:
        return struct.pack("<Q", w.PLP_NULL)
    out = bytearray(struct.pack("<Q", len(raw)))
    for start in range(0, len(raw), 8000):
        chunk = raw[start:start + 8000]
        out += struct.pack("<I", len(chunk)) + chunk
    return bytes(out + struct.pack("<I", 0))


def return_value_int(ordinal, name, value, tds72):
    """RETURNVALUE of an int OUTPUT parameter (the handle of sp_prepare/sp_prepexec)."""
    out = bytearray([w.TOK_RETURNVALUE]) + struct.pack("<H", ordinal) + w.b_varchar(name)
    out += bytes([0x01]) + struct.pack("<IH" if tds72 else "<HH", 0, 0x0001)
    out += bytes([w.TYPE_INTN, 4]) + encode_value("int", value)
    return bytes(out)


# --- RPC parameters -------------------------------------------------------------

FIXED_SIZES = {
    w.TYPE_NULL: 0, w.TYPE_INT1: 1, w.TYPE_BIT: 1, w.TYPE_INT2: 2, w.TYPE_INT4: 4,
    w.TYPE_DATETIM4: 4, w.TYPE_FLT4: 4, w.TYPE_MONEY: 8, w.TYPE_DATETIME: 8,
    w.TYPE_FLT8: 8, w.TYPE_MONEY4: 4, w.TYPE_INT8: 8,
}
BYTELEN_TYPES = {w.TYPE_GUID, w.TYPE_INTN, w.TYPE_BITN, w.TYPE_FLTN, w.TYPE_MONEYN,
                 w.TYPE_DATETIMN}
SCALE_TYPES = {w.TYPE_TIMEN, w.TYPE_DATETIME2N, w.TYPE_DATETIMEOFFSETN}
COLLATED_TYPES = {w.TYPE_BIGVARCHR, w.TYPE_BIGCHAR, w.TYPE_NVARCHAR, w.TYPE_NCHAR}
BINARY_TYPES = {w.TYPE_BIGVARBIN, w.TYPE_BIGBINARY}
LONG_TYPES = {w.TYPE_TEXT, w.TYPE_NTEXT, w.TYPE_IMAGE}
UNICODE_TYPES = {w.TYPE_NVARCHAR, w.TYPE_NCHAR, w.TYPE_NTEXT}


class Reader:
    def __init__(self, data, pos=0, collations=True):
        """collations: whether character types carry one (TDS 7.1 and later)."""
        self.data, self.pos, self.collations = data, pos, collations

    def take(self, count):
        if self.pos + count > len(self.data):
            raise w.ProtocolError("RPC request truncated")
        chunk = self.data[self.pos:self.pos + count]
        self.pos += count
        return chunk

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def b_varchar(self):
        return self.take(2 * self.u8()).decode("utf-16-le", "replace")

    def at_end(self):
        return self.pos >= len(self.data)


def read_param(reader):
    """Reads one RPC parameter: name, status flags, TYPE_INFO and value."""
    name = reader.b_varchar()
    status = reader.u8()
    type_id = reader.u8()
    info = _read_type_info(reader, type_id)
    value = _read_value(reader, type_id, info)
    return {"name": name, "output": bool(status & 0x01), "type": "0x%02X" % type_id,
            "value": value}


def _read_type_info(reader, type_id):
    if type_id in FIXED_SIZES or type_id == w.TYPE_DATEN:
        return {}
    if type_id in BYTELEN_TYPES:
        return {"max": reader.u8()}
    if type_id in (w.TYPE_DECIMALN, w.TYPE_NUMERICN):
        return {"max": reader.u8(), "precision": reader.u8(), "scale": reader.u8()}
    if type_id in SCALE_TYPES:
        return {"scale": reader.u8()}
    if type_id in COLLATED_TYPES:
        return {"max": reader.u16(), "collation": reader.take(5) if reader.collations else b""}
    if type_id in BINARY_TYPES:
        return {"max": reader.u16()}
    if type_id in LONG_TYPES:
        info = {"max": reader.u32()}
        if type_id != w.TYPE_IMAGE and reader.collations:
            info["collation"] = reader.take(5)
        return info
    raise w.ProtocolError("unsupported RPC parameter type 0x%02X" % type_id)


def _read_value(reader, type_id, info):
    if type_id in FIXED_SIZES:
        return _decode(type_id, info, reader.take(FIXED_SIZES[type_id]))
    if type_id in COLLATED_TYPES or type_id in BINARY_TYPES:
        if info["max"] == 0xFFFF:
            return _decode(type_id, info, _read_plp(reader))
        size = reader.u16()
        return None if size == 0xFFFF else _decode(type_id, info, reader.take(size))
    if type_id in LONG_TYPES:
        size = reader.u32()
        return None if size == 0xFFFFFFFF else _decode(type_id, info, reader.take(size))
    size = reader.u8()
    return None if size == 0 else _decode(type_id, info, reader.take(size))


def _read_plp(reader):
    total = struct.unpack("<Q", reader.take(8))[0]
    if total == w.PLP_NULL:
        return None
    data = bytearray()
    for _ in range(1 << 20):
        chunk = reader.u32()
        if chunk == 0:
            return bytes(data)
        data += reader.take(chunk)
    raise w.ProtocolError("PLP value without terminator")


def _decode(type_id, info, raw):
    if raw is None:
        return None
    if type_id in UNICODE_TYPES:
        return raw.decode("utf-16-le", "replace")
    if type_id in (w.TYPE_BIGVARCHR, w.TYPE_BIGCHAR, w.TYPE_TEXT):
        return raw.decode("cp1252", "replace")
    if type_id in BINARY_TYPES or type_id == w.TYPE_IMAGE:
        return raw
    if type_id in (w.TYPE_INT1, w.TYPE_BIT, w.TYPE_INT2, w.TYPE_INT4, w.TYPE_INT8,
                   w.TYPE_INTN, w.TYPE_BITN):
        return int.from_bytes(raw, "little", signed=type_id != w.TYPE_INT1 and len(raw) > 1)
    if type_id in (w.TYPE_FLT4, w.TYPE_FLT8, w.TYPE_FLTN):
        return struct.unpack("<f" if len(raw) == 4 else "<d", raw)[0]
    if type_id in (w.TYPE_DECIMALN, w.TYPE_NUMERICN):
        magnitude = int.from_bytes(raw[1:], "little")
        number = decimal.Decimal(magnitude if raw[0] else -magnitude).scaleb(-info["scale"])
        return str(number)
    if type_id == w.TYPE_GUID:
        return str(uuid.UUID(bytes_le=raw)).upper()
    if type_id in (w.TYPE_DATETIME, w.TYPE_DATETIM4, w.TYPE_DATETIMN):
        return _datetime_text(raw)
    if type_id == w.TYPE_DATEN:
        return _date(raw).isoformat()
    if type_id in (w.TYPE_MONEY, w.TYPE_MONEY4, w.TYPE_MONEYN):
        return str(_money(raw))
    if type_id == w.TYPE_DATETIME2N:
        return _datetime2_text(raw, info["scale"])
    return raw.hex()


def _datetime_text(raw):
    base = datetime.datetime(1900, 1, 1)
    if len(raw) == 4:
        days, minutes = struct.unpack("<HH", raw)
        return (base + datetime.timedelta(days=days, minutes=minutes)).isoformat(" ")
    days, ticks = struct.unpack("<iI", raw)
    moment = base + datetime.timedelta(days=days, milliseconds=round(ticks * 10 / 3))
    return moment.isoformat(" ", "milliseconds")


def _date(raw):
    return datetime.date(1, 1, 1) + datetime.timedelta(days=int.from_bytes(raw[-3:], "little"))


def _datetime2_text(raw, scale):
    ticks = int.from_bytes(raw[:-3], "little")
    micro = ticks * 10**6 // 10**scale
    moment = datetime.datetime.combine(_date(raw), datetime.time()) + datetime.timedelta(
        microseconds=micro)
    return moment.isoformat(" ")


def _money(raw):
    if len(raw) == 4:
        units = struct.unpack("<i", raw)[0]
    else:
        high, low = struct.unpack("<iI", raw)
        units = (high << 32) | low
    return decimal.Decimal(units).scaleb(-4)
