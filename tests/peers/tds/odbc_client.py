"""A minimal ODBC client over ctypes (unixODBC), for tests that drive the real
FreeTDS driver the way a program does: SQLDriverConnect, SQLExecDirect,
SQLMoreResults, autocommit off with SQLEndTran, SQLCancel.

Values come back as text (SQL_C_WCHAR) or None for NULL.
"""

import ctypes
import os
import tempfile

SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT = 1, 2, 3
SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_NO_DATA = 0, 1, 100
SQL_NTS = -3
SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3 = 200, 3
SQL_ATTR_AUTOCOMMIT = 102
SQL_IS_UINTEGER = -5
SQL_C_WCHAR = -8
SQL_NULL_DATA = -1
SQL_NO_TOTAL = -4
SQL_COMMIT, SQL_ROLLBACK = 0, 1
SQL_PARAM_INPUT = 1
SQL_WVARCHAR = -9

FREETDS_DRIVER = "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so"


def driver_config_dir(folder=None, names=("FreeTDS",)):
    """Writes an odbcinst.ini where each of names is the FreeTDS driver; set ODBCSYSINI to it.

    A name such as "ODBC Driver 17 for SQL Server" lets a program that asks for
    Microsoft's driver reach FreeTDS (also from a Windows program under Wine,
    whose odbc32 hands connections to unixODBC).
    """
    folder = folder or tempfile.mkdtemp(prefix="odbc-")
    with open(os.path.join(folder, "odbcinst.ini"), "w", encoding="utf-8") as out:
        for name in names:
            out.write("[%s]\nDriver=%s\n" % (name, FREETDS_DRIVER))
    open(os.path.join(folder, "odbc.ini"), "a", encoding="ascii").close()
    return folder


class OdbcError(Exception):
    def __init__(self, call, diagnostics):
        super().__init__("%s failed: %s" % (call, "; ".join(
            "[%s] %s" % (state, text) for state, _native, text in diagnostics)))
        self.call, self.diagnostics = call, diagnostics


def _library():
    lib = ctypes.CDLL("libodbc.so.2")
    handle = ctypes.c_void_p
    lib.SQLAllocHandle.argtypes = [ctypes.c_short, handle, ctypes.POINTER(handle)]
    lib.SQLSetEnvAttr.argtypes = [handle, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    lib.SQLDriverConnectW.argtypes = [handle, handle, ctypes.c_char_p, ctypes.c_short,
                                      ctypes.c_char_p, ctypes.c_short,
                                      ctypes.POINTER(ctypes.c_short), ctypes.c_ushort]
    lib.SQLExecDirectW.argtypes = [handle, ctypes.c_char_p, ctypes.c_int]
    lib.SQLPrepareW.argtypes = [handle, ctypes.c_char_p, ctypes.c_int]
    lib.SQLExecute.argtypes = [handle]
    lib.SQLBindParameter.argtypes = [handle, ctypes.c_ushort, ctypes.c_short, ctypes.c_short,
                                     ctypes.c_short, ctypes.c_ulong, ctypes.c_short,
                                     ctypes.c_void_p, ctypes.c_long,
                                     ctypes.POINTER(ctypes.c_long)]
    lib.SQLNumResultCols.argtypes = [handle, ctypes.POINTER(ctypes.c_short)]
    lib.SQLDescribeColW.argtypes = [handle, ctypes.c_ushort, ctypes.c_char_p, ctypes.c_short,
                                    ctypes.POINTER(ctypes.c_short), ctypes.POINTER(ctypes.c_short),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_short),
                                    ctypes.POINTER(ctypes.c_short)]
    lib.SQLFetch.argtypes = [handle]
    lib.SQLGetData.argtypes = [handle, ctypes.c_ushort, ctypes.c_short, ctypes.c_void_p,
                               ctypes.c_long, ctypes.POINTER(ctypes.c_long)]
    lib.SQLMoreResults.argtypes = [handle]
    lib.SQLRowCount.argtypes = [handle, ctypes.POINTER(ctypes.c_long)]
    lib.SQLGetDiagRecW.argtypes = [ctypes.c_short, handle, ctypes.c_short, ctypes.c_char_p,
                                   ctypes.POINTER(ctypes.c_int), ctypes.c_char_p, ctypes.c_short,
                                   ctypes.POINTER(ctypes.c_short)]
    lib.SQLSetConnectAttrW.argtypes = [handle, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    lib.SQLEndTran.argtypes = [ctypes.c_short, handle, ctypes.c_short]
    lib.SQLCancel.argtypes = [handle]
    lib.SQLFreeStmt.argtypes = [handle, ctypes.c_ushort]
    lib.SQLDisconnect.argtypes = [handle]
    lib.SQLFreeHandle.argtypes = [ctypes.c_short, handle]
    return lib


def _wide(text):
    return (text + "\0").encode("utf-16-le")


class Connection:
    """One ODBC connection. Use as a context manager."""

    def __init__(self, connection_string):
        self.lib = _library()
        self.env, self.dbc = ctypes.c_void_p(), ctypes.c_void_p()
        self._check(self.lib.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(self.env)),
                    "SQLAllocHandle")
        self.lib.SQLSetEnvAttr(self.env, SQL_ATTR_ODBC_VERSION, ctypes.c_void_p(SQL_OV_ODBC3), 0)
        self.lib.SQLAllocHandle(SQL_HANDLE_DBC, self.env, ctypes.byref(self.dbc))
        out = ctypes.create_string_buffer(2048)
        out_len = ctypes.c_short()
        rc = self.lib.SQLDriverConnectW(self.dbc, None, _wide(connection_string), SQL_NTS, out,
                                        1024, ctypes.byref(out_len), 0)
        self.connected = rc in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO)
        if not self.connected:
            diagnostics = self.diagnostics(SQL_HANDLE_DBC, self.dbc)
            self.close()
            raise OdbcError("SQLDriverConnect", diagnostics)
        self.stmt = ctypes.c_void_p()
        self.lib.SQLAllocHandle(SQL_HANDLE_STMT, self.dbc, ctypes.byref(self.stmt))

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        if getattr(self, "stmt", None):
            self.lib.SQLFreeHandle(SQL_HANDLE_STMT, self.stmt)
            self.stmt = None
        if self.connected:
            self.lib.SQLDisconnect(self.dbc)
            self.connected = False
        if self.dbc:
            self.lib.SQLFreeHandle(SQL_HANDLE_DBC, self.dbc)
            self.dbc = None
        if self.env:
            self.lib.SQLFreeHandle(SQL_HANDLE_ENV, self.env)
            self.env = None

    def diagnostics(self, kind, handle):
        found = []
        for record in range(1, 20):
            state = ctypes.create_string_buffer(16)
            native = ctypes.c_int()
            text = ctypes.create_string_buffer(4096)
            length = ctypes.c_short()
            rc = self.lib.SQLGetDiagRecW(kind, handle, record, state, ctypes.byref(native), text,
                                         2000, ctypes.byref(length))
            if rc not in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO):
                break
            found.append((state.raw[:10].decode("utf-16-le"), native.value,
                          text.raw[:2 * length.value].decode("utf-16-le")))
        return found

    def _check(self, rc, call, kind=SQL_HANDLE_STMT, handle=None):
        if rc in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_NO_DATA):
            return rc
        raise OdbcError(call, self.diagnostics(kind, handle if handle is not None else self.stmt))

    def execute(self, sql, params=None):
        """Runs sql (SQLExecDirect, or SQLPrepare/SQLExecute with text parameters);
        returns every result set as (column names, rows); row counts are skipped.
        The server's messages stay in .messages: one list of texts per answer
        that came with SQL_SUCCESS_WITH_INFO."""
        self.lib.SQLFreeStmt(self.stmt, 0)  # SQL_CLOSE
        self.messages = []
        if params is None:
            rc = self.lib.SQLExecDirectW(self.stmt, _wide(sql), SQL_NTS)
        else:
            self._bound = self._bind(params)  # the driver reads these buffers at execute
            self._check(self.lib.SQLPrepareW(self.stmt, _wide(sql), SQL_NTS), "SQLPrepare")
            rc = self.lib.SQLExecute(self.stmt)
        self._check(rc, "SQLExecDirect" if params is None else "SQLExecute")
        results = []
        while rc != SQL_NO_DATA:
            if rc == SQL_SUCCESS_WITH_INFO:
                self.messages.append([text for _, _, text in self.diagnostics(SQL_HANDLE_STMT,
                                                                             self.stmt)])
            result = self._result_set()
            if result is not None:
                results.append(result)
            rc = self._check(self.lib.SQLMoreResults(self.stmt), "SQLMoreResults")
        return results

    def _bind(self, params):
        keep = []
        self.lib.SQLFreeStmt(self.stmt, 3)  # SQL_RESET_PARAMS
        for number, value in enumerate(params, start=1):
            buffer = ctypes.create_string_buffer(_wide(value))
            length = ctypes.c_long(SQL_NTS)
            keep += [buffer, length]
            self._check(self.lib.SQLBindParameter(self.stmt, number, SQL_PARAM_INPUT, SQL_C_WCHAR,
                                                  SQL_WVARCHAR, max(len(value), 1), 0, buffer,
                                                  len(buffer), ctypes.byref(length)),
                        "SQLBindParameter")
        return keep

    def _result_set(self):
        count = ctypes.c_short()
        self._check(self.lib.SQLNumResultCols(self.stmt, ctypes.byref(count)), "SQLNumResultCols")
        if count.value == 0:
            return None
        names = [self._column_name(i) for i in range(1, count.value + 1)]
        rows = []
        while self._check(self.lib.SQLFetch(self.stmt), "SQLFetch") != SQL_NO_DATA:
            rows.append(tuple(self._value(i) for i in range(1, count.value + 1)))
        return names, rows

    def _column_name(self, number):
        name = ctypes.create_string_buffer(1024)
        length, kind, nullable, digits = (ctypes.c_short() for _ in range(4))
        size = ctypes.c_ulong()
        self.lib.SQLDescribeColW(self.stmt, number, name, 500, ctypes.byref(length),
                                 ctypes.byref(kind), ctypes.byref(size), ctypes.byref(digits),
                                 ctypes.byref(nullable))
        return name.raw[:2 * length.value].decode("utf-16-le")

    def _value(self, number):
        parts = []
        while True:
            buffer = ctypes.create_string_buffer(8192)
            indicator = ctypes.c_long()
            rc = self._check(self.lib.SQLGetData(self.stmt, number, SQL_C_WCHAR, buffer,
                                                 len(buffer), ctypes.byref(indicator)),
                             "SQLGetData")
            if rc == SQL_NO_DATA:
                break
            if indicator.value == SQL_NULL_DATA:
                return None
            if rc == SQL_SUCCESS:
                parts.append(buffer.raw[:indicator.value])
                break
            parts.append(buffer.raw[:len(buffer) - 2])  # truncated: the rest follows
        return b"".join(parts).decode("utf-16-le")

    def set_autocommit(self, enabled):
        rc = self.lib.SQLSetConnectAttrW(self.dbc, SQL_ATTR_AUTOCOMMIT,
                                         ctypes.c_void_p(1 if enabled else 0), SQL_IS_UINTEGER)
        self._check(rc, "SQLSetConnectAttr", SQL_HANDLE_DBC, self.dbc)

    def end_transaction(self, commit=True):
        rc = self.lib.SQLEndTran(SQL_HANDLE_DBC, self.dbc, SQL_COMMIT if commit else SQL_ROLLBACK)
        self._check(rc, "SQLEndTran", SQL_HANDLE_DBC, self.dbc)

    def cancel(self):
        self._check(self.lib.SQLCancel(self.stmt), "SQLCancel")
