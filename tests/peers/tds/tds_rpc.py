"""RPC requests: the system procedures clients use for parameterised and
prepared statements (sp_executesql, sp_prepare, sp_prepexec, sp_execute,
sp_unprepare)."""

import re

import tds_values as v
import tds_wire as w
import tsql_engine


def run(conn, proc, params):
    """Runs one call; returns (tokens before its DONEPROC, DONEPROC status)."""
    handler = PROCEDURES.get(proc.lower())
    record = {"proc": proc, "params": [_shown(p) for p in params]}
    if handler is None:
        conn.record("rpc", statement=None, errors=[2812], **record)
        error = conn.message(w.TOK_ERROR, 2812, 16, "Could not find stored procedure '%s'."
                             % proc)
        return error, w.DONE_ERROR
    try:
        statement, outcomes, handle = handler(conn, params)
    except (IndexError, KeyError, TypeError, ValueError) as err:
        conn.record("rpc", statement=None, errors=[8144], detail=str(err), **record)
        error = conn.message(w.TOK_ERROR, 8144, 16, "Procedure or function %s has too many or "
                             "too few arguments, or an invalid handle." % proc)
        return error, w.DONE_ERROR
    errors = [e[1] for o in outcomes for e in o.events if e[0] == "error"]
    conn.record("rpc", statement=statement, errors=errors, **record)
    out = conn.outcome_tokens(outcomes, in_proc=True) + w.return_status(0)
    if handle is not None:
        out += v.return_value_int(0, params[0]["name"] or "@handle", handle, conn.tds72)
    return out, w.DONE_ERROR if errors else w.DONE_FINAL


def _shown(param):
    value = param["value"]
    if isinstance(value, bytes):
        value = value.hex()
    return {"name": param["name"], "type": param["type"], "output": param["output"],
            "value": value}


def _bind(declaration, values):
    """Names the values after @params; values sent with a name keep it."""
    declared = re.findall(r"@([A-Za-z_][A-Za-z0-9_]*)\s+[A-Za-z]", declaration or "")
    bound = {}
    for index, param in enumerate(values):
        name = param["name"].lstrip("@") or (declared[index] if index < len(declared) else
                                             "P%d" % (index + 1))
        bound[name] = param["value"]
    return bound


def executesql(conn, params):
    statement = params[0]["value"]
    declaration = params[1]["value"] if len(params) > 1 else ""
    outcomes = conn.session.run_batch(statement, _bind(declaration, params[2:]))
    return statement, outcomes, None


def prepare(conn, params):
    handle = _store(conn, params[2]["value"], params[1]["value"])
    return params[2]["value"], [], handle


def prepexec(conn, params):
    statement, declaration = params[2]["value"], params[1]["value"]
    handle = _store(conn, statement, declaration)
    outcomes = conn.session.run_batch(statement, _bind(declaration, params[3:]))
    return statement, outcomes, handle


def execute(conn, params):
    statement, declaration = conn.prepared[params[0]["value"]]
    outcomes = conn.session.run_batch(statement, _bind(declaration, params[1:]))
    return statement, outcomes, None


def unprepare(conn, params):
    statement, _ = conn.prepared.pop(params[0]["value"])
    return statement, [tsql_engine.Outcome()], None


def _store(conn, statement, declaration):
    handle = conn.next_handle
    conn.next_handle += 1
    conn.prepared[handle] = (statement, declaration)
    return handle


PROCEDURES = {"sp_executesql": executesql, "sp_prepare": prepare, "sp_prepexec": prepexec,
              "sp_execute": execute, "sp_unprepare": unprepare}
