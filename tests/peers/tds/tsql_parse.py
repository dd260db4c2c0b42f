"""A small T-SQL front end: tokens, statements of a batch, and their SQLite form.

SQL Server needs no semicolons between statements, so a batch is cut before
each keyword that starts a statement, with the exceptions that keep
INSERT ... SELECT, UNION SELECT, UPDATE ... SET and similar forms together.
IF / ELSE, WHILE and BEGIN ... END blocks are grouped into a tree.
"""

import re

TOKEN_RE = re.compile(r"""
 (?P<ws>\s+)
|(?P<comment>--[^\n]*)
|(?P<nstring>[Nn]'(?:[^']|'')*')
|(?P<string>'(?:[^']|'')*')
|(?P<badstring>[Nn]?'.*)
|(?P<bracket>\[(?:[^\]]|\]\])*\])
|(?P<dquote>"(?:[^"]|"")*")
|(?P<var>@@?[A-Za-z0-9_#$@]*)
|(?P<number>0[xX][0-9a-fA-F]*|\d+(?:\.\d*)?(?:[eE][+-]?\d+)?|\.\d+)
|(?P<word>[A-Za-z_#\u0080-\uffff][A-Za-z0-9_#$@\u0080-\uffff]*)
|(?P<op><>|!=|<=|>=|!<|!>|[-+*/%=<>(),.;!~&|^:])
|(?P<other>.)
""", re.X | re.S)

STARTERS = {
    "SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "DROP", "ALTER", "TRUNCATE",
    "USE", "PRINT", "SET", "DECLARE", "BEGIN", "COMMIT", "ROLLBACK", "SAVE", "EXEC",
    "EXECUTE", "IF", "ELSE", "END", "WHILE", "RETURN", "GRANT", "REVOKE", "DENY",
    "MERGE", "RAISERROR", "THROW",
}


class SqlSyntaxError(Exception):
    """Raised with SQL Server's number, message text and line."""

    def __init__(self, number, text, line):
        super().__init__(text)
        self.number, self.text, self.line = number, text, line


class Token:
    __slots__ = ("kind", "text", "line")

    def __init__(self, kind, text, line):
        self.kind, self.text, self.line = kind, text, line

    @property
    def upper(self):
        return self.text.upper() if self.kind == "word" else self.text

    @property
    def significant(self):
        return self.kind not in ("ws", "comment")

    def __repr__(self):
        return "Token(%s,%r)" % (self.kind, self.text)


def tokenize(text):
    tokens, pos, line = [], 0, 1
    while pos < len(text):
        if text.startswith("/*", pos):
            end = _block_comment_end(text, pos, line)
            tokens.append(Token("comment", text[pos:end], line))
        else:
            match = TOKEN_RE.match(text, pos)
            kind, end = match.lastgroup, match.end()
            if kind == "badstring":
                shown = text[pos:end].split("'", 1)[1]
                raise SqlSyntaxError(105, "Unclosed quotation mark after the character string '%s'."
                                     % shown, line)
            tokens.append(Token(kind, text[pos:end], line))
        line += text.count("\n", pos, end)
        pos = end
    return tokens


def _block_comment_end(text, pos, line):
    """T-SQL block comments nest."""
    depth, i = 0, pos
    while i < len(text):
        if text.startswith("/*", i):
            depth, i = depth + 1, i + 2
        elif text.startswith("*/", i):
            depth, i = depth - 1, i + 2
            if depth == 0:
                return i
        else:
            i += 1
    raise SqlSyntaxError(113, "Missing end comment mark '*/'.", line)


# --- statements ---------------------------------------------------------------

class Statement:
    """One simple statement: its tokens (significant ones in .words)."""

    def __init__(self, tokens):
        self.tokens = tokens
        self.words = [t for t in tokens if t.significant]
        self.line = self.words[0].line if self.words else 1

    @property
    def first(self):
        return self.words[0].upper if self.words else ""

    def upper_at(self, index):
        return self.words[index].upper if index < len(self.words) else ""

    def text(self):
        return "".join(t.text for t in self.tokens).strip()


class IfNode:
    def __init__(self, condition, body, orelse, line):
        self.condition, self.body, self.orelse, self.line = condition, body, orelse, line


class WhileNode:
    def __init__(self, condition, body, line):
        self.condition, self.body, self.line = condition, body, line


class BlockNode:
    def __init__(self, items, line):
        self.items, self.line = items, line


def split_statements(tokens):
    statements, current, top, depth, case_depth = [], [], [], 0, 0
    for token in tokens:
        if token.significant and depth == 0:
            if token.text == ";":
                statements.append(current)
                current, top, case_depth = [], [], 0
                continue
            if token.kind == "word" and _starts_statement(top, token, case_depth):
                statements.append(current)
                current, top, case_depth = [], [], 0
        if token.text == "(":
            depth += 1
        elif token.text == ")":
            depth = max(0, depth - 1)
        elif token.kind == "word" and token.upper == "CASE":
            case_depth += 1
        elif token.kind == "word" and token.upper == "END" and case_depth:
            case_depth -= 1
        current.append(token)
        if token.significant and depth == 0:
            top.append(token.upper)
    statements.append(current)
    return [Statement(s) for s in statements if any(t.significant for t in s)]


def _starts_statement(words, token, case_depth):
    """words: the statement so far, outside parentheses, in upper case."""
    word = token.upper
    if word not in STARTERS or not words:
        return False
    first, prev = words[0], words[-1]
    if word in ("END", "ELSE") and case_depth:
        return False
    if prev in ("UNION", "ALL", "EXCEPT", "INTERSECT", "ON", "FOR", "NOT"):
        return False
    if word == "SELECT":
        return not (first in ("INSERT", "WITH") and "SELECT" not in words[1:]
                    and "VALUES" not in words) and not (
            first == "CREATE" and prev == "AS")
    if word == "SET":
        return not (first == "UPDATE" and "SET" not in words)
    if word in ("DROP", "ALTER") or (word == "EXEC" or word == "EXECUTE"):
        return first not in ("ALTER", "INSERT") and prev != "WITH"
    if word in ("INSERT", "UPDATE", "DELETE", "SELECT", "EXECUTE"):
        return first not in ("GRANT", "REVOKE", "DENY")
    return True


def parse_batch(text):
    """Returns the statement tree of a batch, or raises SqlSyntaxError."""
    statements = split_statements(tokenize(text))
    items, pos = _parse_sequence(statements, 0, inside_block=False)
    if pos != len(statements):
        raise _syntax_error_at(statements[pos].words[0])
    return items


def _parse_sequence(statements, pos, inside_block):
    items = []
    while pos < len(statements):
        if statements[pos].first == "END":
            if not inside_block:
                raise _syntax_error_at(statements[pos].words[0])
            return items, pos
        item, pos = _parse_one(statements, pos)
        items.append(item)
    if inside_block:
        raise SqlSyntaxError(102, "Incorrect syntax near 'END'.", statements[-1].line)
    return items, pos


def _parse_one(statements, pos):
    statement = statements[pos]
    if statement.first == "BEGIN" and len(statement.words) == 1:
        items, end = _parse_sequence(statements, pos + 1, inside_block=True)
        if len(statements[end].words) != 1:
            raise _syntax_error_at(statements[end].words[1])
        return BlockNode(items, statement.line), end + 1
    if statement.first == "IF":
        if len(statement.words) < 2 or pos + 1 >= len(statements):
            raise _syntax_error_at(statement.words[-1])
        body, pos = _parse_one(statements, pos + 1)
        orelse = None
        if pos < len(statements) and statements[pos].first == "ELSE":
            if len(statements[pos].words) != 1 or pos + 1 >= len(statements):
                raise _syntax_error_at(statements[pos].words[-1])
            orelse, pos = _parse_one(statements, pos + 1)
        return IfNode(statement, body, orelse, statement.line), pos
    if statement.first == "WHILE":
        if len(statement.words) < 2 or pos + 1 >= len(statements):
            raise _syntax_error_at(statement.words[-1])
        body, pos = _parse_one(statements, pos + 1)
        return WhileNode(statement, body, statement.line), pos
    if statement.first in ("ELSE", "END"):
        raise _syntax_error_at(statement.words[0])
    return statement, pos + 1


def _syntax_error_at(token):
    return SqlSyntaxError(102, "Incorrect syntax near '%s'." % _near_text(token.text), token.line)


def _near_text(text):
    return text[1:-1] if text[:1] == "[" and text[-1:] == "]" else text


def syntax_error_near(text, line):
    return SqlSyntaxError(102, "Incorrect syntax near '%s'." % _near_text(text), line)


# --- translation to SQLite -------------------------------------------------------

DROPPED_WORDS = {"CLUSTERED", "NONCLUSTERED"}
FUNCTION_RENAMES = {"ISNULL": "IFNULL", "LEN": "LENGTH", "SCOPE_IDENTITY": "LAST_INSERT_ROWID",
                    "GETDATE": "TDS_GETDATE", "SYSDATETIME": "TDS_GETDATE",
                    "CHARINDEX": "TDS_CHARINDEX"}


def to_sqlite(tokens):
    """Rewrites the T-SQL forms that SQLite spells differently; returns SQL text."""
    tokens = [t for t in tokens if t.kind != "comment"]
    tokens = _rewrite_cast(_rewrite_convert(tokens))
    out, limit = [], None
    i = 0
    while i < len(tokens):
        token = tokens[i]
        nxt = _next_significant(tokens, i)
        upper = token.upper
        if token.kind == "nstring":
            out.append(token.text[1:])
        elif token.kind == "var" and token.text.startswith("@@"):
            name = token.text[2:].upper()
            out.append("LAST_INSERT_ROWID()" if name == "IDENTITY" else "TDS_GLOBAL('%s')" % name)
        elif token.kind in ("word", "bracket") and _unbracket(token.text).upper() == "DBO" \
                and nxt is not None and tokens[nxt].text == ".":
            i = nxt + 1
            continue
        elif token.kind == "word" and token.text.startswith("#"):
            out.append('"%s"' % token.text)
        elif upper in DROPPED_WORDS:
            pass
        elif upper == "TOP" and _previous_upper(out) in ("SELECT", "DISTINCT"):
            limit, i = _read_top(tokens, nxt)
            continue
        elif upper == "IDENTITY":
            i = _skip_parenthesised(tokens, nxt) if nxt is not None and tokens[nxt].text == "(" \
                else i + 1
            _widen_int_type(out)
            continue
        elif upper == "MAX" and _previous_upper(out) == "(" and nxt is not None \
                and tokens[nxt].text == ")":
            out.pop()
            i = nxt + 1
            continue
        elif upper == "COLLATE" and nxt is not None:
            i = nxt + 1
            continue
        elif upper in FUNCTION_RENAMES and nxt is not None and tokens[nxt].text == "(":
            out.append(FUNCTION_RENAMES[upper])
        elif token.text == "+" and _string_neighbour(tokens, i):
            out.append("||")
        elif upper == "TRUNCATE" and nxt is not None and tokens[nxt].upper == "TABLE":
            out.append("DELETE FROM")
            i = nxt + 1
            continue
        else:
            out.append(token.text)
        i += 1
    sql = "".join(out).strip()
    if limit is not None:
        sql += " LIMIT " + limit
    return sql


def _unbracket(text):
    return text[1:-1] if text[:1] == "[" else text


def _next_significant(tokens, i):
    for j in range(i + 1, len(tokens)):
        if tokens[j].significant:
            return j
    return None


def _previous_upper(out):
    for text in reversed(out):
        if text.strip():
            return text.strip().upper()
    return ""


def _read_top(tokens, pos):
    if pos is None:
        raise syntax_error_near("TOP", tokens[-1].line)
    if tokens[pos].text == "(":
        end = _skip_parenthesised(tokens, pos)
        return "".join(t.text for t in tokens[pos:end]), end
    if tokens[pos].kind != "number":
        raise syntax_error_near(tokens[pos].text, tokens[pos].line)
    return tokens[pos].text, pos + 1


def _skip_parenthesised(tokens, pos):
    depth = 0
    for j in range(pos, len(tokens)):
        if tokens[j].text == "(":
            depth += 1
        elif tokens[j].text == ")":
            depth -= 1
            if depth == 0:
                return j + 1
    raise syntax_error_near(tokens[pos].text, tokens[pos].line)


def _widen_int_type(out):
    """INT IDENTITY becomes INTEGER, which with PRIMARY KEY numbers rows in SQLite."""
    for k in range(len(out) - 1, -1, -1):
        if out[k].strip():
            if out[k].upper() in ("INT", "BIGINT", "SMALLINT", "TINYINT"):
                out[k] = "INTEGER"
            return


def _string_neighbour(tokens, i):
    before = [t for t in tokens[:i] if t.significant][-1:]
    after = [t for t in tokens[i + 1:] if t.significant][:1]
    return any(t.kind in ("string", "nstring") for t in before + after)


def _rewrite_convert(tokens):
    """CONVERT(type, expr[, style]) becomes CAST(expr AS type)."""
    for i, token in enumerate(tokens):
        if token.kind == "word" and token.upper == "CONVERT":
            nxt = _next_significant(tokens, i)
            if nxt is None or tokens[nxt].text != "(":
                continue
            end = _skip_parenthesised(tokens, nxt)
            parts = split_args(tokens[nxt + 1:end - 1])
            if len(parts) < 2:
                continue
            line = token.line
            cast = [Token("word", "CAST", line), Token("op", "(", line)] + parts[1] + [
                Token("ws", " ", line), Token("word", "AS", line), Token("ws", " ", line)
            ] + parts[0] + [Token("op", ")", line)]
            return tokens[:i] + _rewrite_convert(cast) + _rewrite_convert(tokens[end:])
    return tokens


INTEGER_TYPES = ("INT", "BIGINT", "SMALLINT", "TINYINT")


def _rewrite_cast(tokens):
    """CAST(expr AS INT) becomes TDS_TO_INT(expr, 'int', 'varchar'), which fails
    on text that is not a whole number as SQL Server does (SQLite makes it 0)."""
    for i, token in enumerate(tokens):
        if token.kind != "word" or token.upper != "CAST":
            continue
        nxt = _next_significant(tokens, i)
        if nxt is None or tokens[nxt].text != "(":
            continue
        end = _skip_parenthesised(tokens, nxt)
        inner = tokens[nxt + 1:end - 1]
        words = [t for t in inner if t.significant]
        if len(words) < 3 or words[-2].upper != "AS" or words[-1].upper not in INTEGER_TYPES:
            continue
        expression = _rewrite_cast(inner[:inner.index(words[-2])])
        source = [t for t in expression if t.significant]
        kind = "varchar" if len(source) == 1 and source[0].kind == "string" else "nvarchar"
        line = token.line
        call = [Token("word", "TDS_TO_INT", line), Token("op", "(", line)] + expression + [
            Token("op", ",", line), Token("string", "'%s'" % words[-1].upper.lower(), line),
            Token("op", ",", line), Token("string", "'%s'" % kind, line), Token("op", ")", line)]
        return tokens[:i] + call + _rewrite_cast(tokens[end:])
    return tokens


def split_args(tokens):
    parts, current, depth = [], [], 0
    for token in tokens:
        if token.text == "," and depth == 0:
            parts.append(current)
            current = []
            continue
        depth += {"(": 1, ")": -1}.get(token.text, 0)
        current.append(token)
    parts.append(current)
    return parts


def select_column_is_unnamed(tokens):
    """Which select-list items SQL Server leaves without a name (no alias, not a column).

    Returns a list of booleans for the first SELECT of the statement, or None
    when the list holds a '*' and so cannot be matched to result columns.
    """
    words = [t for t in tokens if t.significant]
    start = next((k for k, t in enumerate(words) if t.upper == "SELECT"), None)
    if start is None:
        return None
    start += 1
    while start < len(words) and words[start].upper in ("DISTINCT", "ALL"):
        start += 1
    if start < len(words) and words[start].upper == "TOP":
        start += 1
        if start < len(words) and words[start].text == "(":
            start = _skip_parenthesised(words, start)
        else:
            start += 1
        if start < len(words) and words[start].upper == "PERCENT":
            start += 1
    items, current, depth = [], [], 0
    for token in words[start:]:
        if depth == 0 and (token.text == "," or token.upper in (
                "FROM", "UNION", "EXCEPT", "INTERSECT", "WHERE", "ORDER", "GROUP", "INTO")):
            items.append(current)
            current = []
            if token.text != ",":
                break
            continue
        depth += {"(": 1, ")": -1}.get(token.text, 0)
        current.append(token)
    else:
        items.append(current)
    if any(len(item) == 1 and item[0].text == "*" or (item and item[-1].text == "*")
           for item in items):
        return None
    return [not _is_named(item) for item in items]


def _is_named(item):
    if not item:
        return True
    if len(item) >= 2 and item[-2].upper == "AS":
        return True
    if len(item) >= 2 and item[-1].kind in ("word", "bracket", "dquote", "string") \
            and item[-2].text != "." and item[-2].kind in ("word", "bracket", "dquote", "number",
                                                           "string", "nstring", "var") \
            or (len(item) >= 2 and item[-2].text == ")" and item[-1].kind in ("word", "bracket")):
        return True
    if len(item) >= 2 and item[1].text == "=" and item[0].kind in ("word", "bracket", "string"):
        return True
    names = [t for t in item if t.text != "."]
    if any(t.upper == "NULL" for t in names):
        return False
    dots = [t for t in item if t.text == "."]
    return all(t.kind in ("word", "bracket", "dquote") for t in names) and len(dots) == len(
        names) - 1
