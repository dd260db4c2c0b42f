"""Outcomes of statements and SQL Server's errors for SQLite failures."""

import re
import sqlite3


class Outcome:
    """What one statement sends: messages, maybe a result set, and its DONE."""

    def __init__(self, cmd=0):
        self.events = []        # ("info"|"error", number, class, text, line) or ("env", kind, new, old)
        self.columns = None     # result set column names, None when there is none
        self.unnamed = None
        self.rows = []
        self.cmd = cmd
        self.count = None       # DONE_COUNT row count, None when not counted
        self.error = False

    def message(self, kind, number, severity, text, line):
        self.events.append((kind, number, severity, text, line))
        if kind == "error":
            self.error = True
        return self


class BatchAbort(Exception):
    """An error after which SQL Server runs no further statement of the batch."""

    def __init__(self, number, severity, text, line=1):
        super().__init__(text)
        self.number, self.severity, self.text, self.line = number, severity, text, line


class StatementError(BatchAbort):
    """An error that ends one statement; the batch goes on."""

    def __init__(self, number, severity, text, line=1, terminated=False):
        super().__init__(number, severity, text, line)
        self.terminated = terminated


def translate_error(err, line):
    """Maps a SQLite error to SQL Server's number, class, text and scope."""
    text = str(err)
    match = re.match(r"no such table: (?:main\.|temp\.)?(.*)", text)
    if match:
        return BatchAbort(208, 16, "Invalid object name '%s'." % match.group(1), line)
    match = re.match(r"no such column: (.*)", text)
    if match:
        return BatchAbort(207, 16, "Invalid column name '%s'." % match.group(1).split(".")[-1],
                          line)
    match = re.match(r"no such function: (.*)", text)
    if match:
        return BatchAbort(195, 15, "'%s' is not a recognized built-in function name."
                          % match.group(1), line)
    match = re.match(r"(?:table|index|view) (.*) already exists", text)
    if match:
        return StatementError(2714, 16, "There is already an object named '%s' in the database."
                              % match.group(1).strip('"'), line)
    match = re.match(r"UNIQUE constraint failed: (\w+)\.", text)
    if match:
        return StatementError(2627, 14, "Violation of PRIMARY KEY constraint 'PK_%s'. Cannot "
                              "insert duplicate key in object 'dbo.%s'."
                              % (match.group(1), match.group(1)), line, terminated=True)
    match = re.match(r"NOT NULL constraint failed: (\w+)\.(\w+)", text)
    if match:
        return StatementError(515, 16, "Cannot insert the value NULL into column '%s', table "
                              "'dbo.%s'; column does not allow nulls. INSERT fails."
                              % (match.group(2), match.group(1)), line, terminated=True)
    if "values for" in text and "columns" in text or "has" in text and "columns but" in text:
        return StatementError(213, 16, "Column name or number of supplied values does not "
                              "match table definition.", line, terminated=True)
    if isinstance(err, sqlite3.OperationalError) and "locked" in text:
        return StatementError(1222, 16, "Lock request time out period exceeded.", line,
                              terminated=True)
    return StatementError(50000, 16, text, line, terminated=True)
