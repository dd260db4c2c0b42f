"""One T-SQL statement: the forms SQL Server itself handles, the rest on SQLite."""

import re
import sqlite3

import tsql_parse as p
from tsql_results import BatchAbort, Outcome, StatementError

CMD_SELECT, CMD_INSERT, CMD_DELETE, CMD_UPDATE = 0xC1, 0xC3, 0xC4, 0xC5
DML_COMMANDS = {"INSERT": CMD_INSERT, "UPDATE": CMD_UPDATE, "DELETE": CMD_DELETE,
                "MERGE": CMD_UPDATE}
TRAN_WORDS = ("TRAN", "TRANSACTION", "WORK")


def run(session, statement, params):
    handler = HANDLERS.get(statement.first)
    if handler is None:
        raise StatementError(50000, 16, "Statement not supported by the test server: %s"
                             % statement.first, statement.line)
    return handler(session, statement, params)


# --- statements run on SQLite --------------------------------------------------------

def run_select(session, statement, params):
    if any(w.upper == "FROM" for w in statement.words):
        _implicit_begin(session, statement)
    outcome = Outcome(CMD_SELECT)
    cursor = _execute(session, statement, params)
    try:
        outcome.rows = cursor.fetchall()
    except sqlite3.Error as err:
        raise session.sqlite_error(err, statement.line)
    names = [d[0] for d in cursor.description or []]
    unnamed = p.select_column_is_unnamed(statement.tokens)
    if unnamed is not None and len(unnamed) == len(names):
        names = ["" if blank else name for name, blank in zip(names, unnamed)]
    outcome.columns = names
    session.rowcount = len(outcome.rows)
    outcome.count = None if session.nocount else len(outcome.rows)
    return _with_pending(session, outcome)


def run_dml(session, statement, params):
    _implicit_begin(session, statement)
    outcome = Outcome(DML_COMMANDS[statement.first])
    cursor = _execute(session, statement, params)
    session.rowcount = max(cursor.rowcount, 0)
    outcome.count = None if session.nocount else session.rowcount
    return _with_pending(session, outcome)


def run_ddl(session, statement, params):
    if statement.upper_at(1) == "DATABASE":
        return _database_ddl(session, statement)
    _implicit_begin(session, statement)
    tokens = statement.tokens
    if statement.first == "CREATE" and statement.upper_at(1) == "TABLE" \
            and statement.words[2].text.startswith("#"):
        index = tokens.index(statement.words[1])
        tokens = tokens[:index] + [p.Token("word", "TEMP ", statement.line)] + tokens[index:]
    _execute(session, statement, params, tokens)
    session.rowcount = 0
    return _with_pending(session, Outcome())


def _database_ddl(session, statement):
    if len(statement.words) != 3:
        raise p.syntax_error_near(statement.words[-1].text, statement.line)
    name = statement.words[2].text.strip("[]\"")
    if statement.first == "CREATE":
        if not session.catalog.create(name):
            raise StatementError(1801, 16, "Database '%s' already exists. Choose a different "
                                 "database name." % name, statement.line)
    elif session.database.lower() == name.lower() or not session.catalog.drop(name):
        raise StatementError(3701, 11, "Cannot drop the database '%s', because it does not "
                             "exist or you do not have permission." % name, statement.line)
    return Outcome()


def _execute(session, statement, params, tokens=None):
    sql = p.to_sqlite(tokens if tokens is not None else statement.tokens)
    try:
        return session.connection().execute(sql, _used_params(sql, params))
    except sqlite3.Error as err:
        raise session.sqlite_error(err, statement.line)


def _used_params(sql, params):
    """SQLite wants exactly the named parameters that the text uses."""
    if not params:
        return {}
    names = {m.group(1) for m in re.finditer(r"[@:$]([A-Za-z_][A-Za-z0-9_]*)", sql)}
    return {k: v for k, v in params.items() if k in names}


def _implicit_begin(session, statement):
    if session.implicit_transactions and session.trancount == 0:
        session.pending = Outcome()
        session.begin(session.pending)


def _with_pending(session, outcome):
    """Puts the ENVCHANGE of an implicitly begun transaction in front of the results."""
    pending = getattr(session, "pending", None)
    if pending is not None:
        outcome.events = pending.events + outcome.events
        session.pending = None
    return outcome


# --- statements SQL Server handles itself ----------------------------------------------

def run_use(session, statement, params):
    if len(statement.words) != 2:
        raise p.syntax_error_near(statement.words[-1].text, statement.line)
    name = session.catalog.canonical(statement.words[1].text.strip("[]\""))
    if name is None:
        raise BatchAbort(911, 16, "Database '%s' does not exist. Make sure that the name is "
                         "entered correctly." % statement.words[1].text.strip("[]\""),
                         statement.line)
    outcome = Outcome()
    outcome.events.append(("env", 1, name, session.database))
    outcome.message("info", 5701, 10, "Changed database context to '%s'." % name,
                    statement.line)
    session.database = name
    return outcome


def run_print(session, statement, params):
    tokens = statement.tokens[statement.tokens.index(statement.words[0]) + 1:]
    try:
        value = session.connection().execute("SELECT " + p.to_sqlite(tokens),
                                             params).fetchone()[0]
    except sqlite3.Error as err:
        raise session.sqlite_error(err, statement.line)
    return Outcome().message("info", 0, 0, "" if value is None else str(value), statement.line)


def run_set(session, statement, params):
    words = [w.upper for w in statement.words]
    if len(words) >= 3 and words[1].startswith("@") and not words[1].startswith("@@"):
        return _assign(session, statement, params)
    if len(words) < 3 or words[1].startswith("@"):
        raise StatementError(50000, 16, "Statement not supported by the test server: %s"
                             % statement.text(), statement.line)
    value = words[-1]
    options = [word for word in words[1:-1] if word != ","]
    if "NOCOUNT" in options:
        session.nocount = value == "ON"
    if "IMPLICIT_TRANSACTIONS" in options:
        session.implicit_transactions = value == "ON"
    if options == ["LANGUAGE"]:
        session.language = statement.words[-1].text.strip("'[]")
    return Outcome()


# Variables: a DECLARE or a SET of a variable sends nothing of its own.

def run_declare(session, statement, params):
    """DECLARE @name [AS] type [= expression] [, ...]"""
    body = statement.tokens[statement.tokens.index(statement.words[0]) + 1:]
    for part in p.split_args(body):
        words = [t for t in part if t.significant]
        if len(words) < 2 or words[0].kind != "var" or words[0].text.startswith("@@"):
            raise p.syntax_error_near(words[0].text if words else "DECLARE", statement.line)
        name = words[0].text[1:]
        value = None
        if any(t.text == "=" for t in words):
            equals = next(t for t in part if t.text == "=")
            value = _evaluate(session, statement, part[part.index(equals) + 1:], params)
        params[name] = value
    return None


def _assign(session, statement, params):
    """SET @name = expression, or with +=, -=, *=, /=."""
    words = statement.words
    name = words[1].text[1:]
    if name not in params:
        raise BatchAbort(137, 15, 'Must declare the scalar variable "%s".' % words[1].text,
                         statement.line)
    operator = words[2].text
    if operator in ("+", "-", "*", "/") and len(words) > 3 and words[3].text == "=":
        rest = statement.tokens[statement.tokens.index(words[3]) + 1:]
        if operator == "+" and isinstance(params[name], str):
            operator = "||"
        expression = [p.Token("var", words[1].text, statement.line),
                      p.Token("op", " %s (" % operator, statement.line)] + rest + [
            p.Token("op", ")", statement.line)]
    elif operator == "=":
        expression = statement.tokens[statement.tokens.index(words[2]) + 1:]
    else:
        raise p.syntax_error_near(operator, statement.line)
    params[name] = _evaluate(session, statement, expression, params)
    return None


def _evaluate(session, statement, tokens, params):
    sql = "SELECT " + p.to_sqlite(tokens)
    try:
        return session.connection().execute(sql, _used_params(sql, params)).fetchone()[0]
    except sqlite3.Error as err:
        raise session.sqlite_error(err, statement.line)


def run_begin(session, statement, params):
    if statement.upper_at(1) == "DISTRIBUTED":
        words = statement.words[1:]
    else:
        words = statement.words
    if len(words) < 2 or words[1].upper not in ("TRAN", "TRANSACTION"):
        raise p.syntax_error_near(statement.words[-1].text, statement.line)
    outcome = Outcome()
    session.begin(outcome)
    return outcome


def run_commit(session, statement, params):
    _check_tran_words(statement)
    outcome = Outcome()
    session.commit(outcome, statement.line)
    return outcome


def run_rollback(session, statement, params):
    _check_tran_words(statement)
    outcome = Outcome()
    session.rollback(outcome, statement.line)
    return outcome


def run_save(session, statement, params):
    _check_tran_words(statement)
    return Outcome()


def _check_tran_words(statement):
    if len(statement.words) > 1 and statement.upper_at(1) not in TRAN_WORDS:
        raise p.syntax_error_near(statement.words[1].text, statement.line)


def run_exec(session, statement, params):
    name = statement.words[1].text.strip("[]") if len(statement.words) > 1 else ""
    raise StatementError(2812, 16, "Could not find stored procedure '%s'." % name,
                         statement.line)


def run_raiserror(session, statement, params):
    tokens = statement.tokens[statement.tokens.index(statement.words[0]) + 1:]
    try:
        row = session.connection().execute("SELECT " + p.to_sqlite(_unwrap(tokens)),
                                           params).fetchone()
    except sqlite3.Error as err:
        raise session.sqlite_error(err, statement.line)
    text, severity = _format_raiserror(row)
    if severity <= 10:
        return Outcome().message("info", 50000, severity, text, statement.line)
    return Outcome().message("error", 50000, severity, text, statement.line)


def _unwrap(tokens):
    significant = [t for t in tokens if t.significant]
    if significant and significant[0].text == "(" and significant[-1].text == ")":
        first, last = tokens.index(significant[0]), tokens.index(significant[-1])
        return tokens[first + 1:last]
    return tokens


def _format_raiserror(row):
    if len(row) < 3:
        raise StatementError(102, 15, "Incorrect syntax near 'RAISERROR'.")
    text, severity, args = str(row[0]), int(row[1]), list(row[3:])
    text = re.sub(r"%[-+ 0#]*\d*(?:\.\d+)?[sdiuxXo]",
                  lambda m: str(args.pop(0)) if args else "(null)", text)
    return text, severity


def run_throw(session, statement, params):
    tokens = statement.tokens[statement.tokens.index(statement.words[0]) + 1:]
    if not [t for t in tokens if t.significant]:
        raise StatementError(10704, 15, "To rethrow an error, a THROW statement must be used "
                             "inside a CATCH block.", statement.line)
    try:
        row = session.connection().execute("SELECT " + p.to_sqlite(tokens), params).fetchone()
    except sqlite3.Error as err:
        raise session.sqlite_error(err, statement.line)
    raise BatchAbort(int(row[0]), 16, str(row[1]), statement.line)


def run_noop(session, statement, params):
    return Outcome()


HANDLERS = {
    "SELECT": run_select, "WITH": run_select,
    "INSERT": run_dml, "UPDATE": run_dml, "DELETE": run_dml, "MERGE": run_dml,
    "CREATE": run_ddl, "DROP": run_ddl, "ALTER": run_ddl, "TRUNCATE": run_ddl,
    "USE": run_use, "PRINT": run_print, "SET": run_set, "DECLARE": run_declare,
    "BEGIN": run_begin, "COMMIT": run_commit, "ROLLBACK": run_rollback, "SAVE": run_save,
    "EXEC": run_exec, "EXECUTE": run_exec, "RAISERROR": run_raiserror, "THROW": run_throw,
    "GRANT": run_noop, "REVOKE": run_noop, "DENY": run_noop,
}
