#!/usr/bin/python3
"""Compares the lexer's token stream with CPython's tokenize module.

Usage: tokcompare.py DUMPTREE FILE...          compare each file, report differences
       tokcompare.py DUMPTREE --stdlib [N]     the same over N modules of this Python's
                                               standard library (a larger, uncurated run)

The lexer's tokens come from `dumptree --tokens FILE`. CPython's stream is normalised for
the differences that are part of this dialect's design:

  * ENCODING, COMMENT and NL tokens are dropped (the lexer makes no tokens for them); a
    source that starts with blank or comment lines gives the lexer one NEWLINE first,
    which is dropped from its side.
  * Adjacent string literals of one kind (str or bytes) are one token whose text is the
    joined value; a change of kind starts a new token.
  * String text is compared as the literal's value (UTF-8 bytes for str), not as source.
  * Keywords map to their KW_ kinds; `__debug__` is KW_TRUE (optimisation level 0).
  * Numbers are INTEGER or FLOAT_OR_IMAG with the underscores removed and an exponent
    letter in lower case.
  * An f-string is the string of its format text followed by the tokens of
    `.format((expr1),(expr2),)`: each replacement field's expression is tokenized by
    CPython too. The format text keeps the literal's text with each field's expression
    removed (`{x!r:>4}` becomes `{!r:>4}`, `{a=}` becomes `a={}`).
  * Positions: lines are compared for names, numbers, strings and operators, except for
    tokens that come from an f-string's injected call; INDENT, DEDENT and NEWLINE are
    compared by kind only.
Files whose CPython tokenization fails, or that use what the dialect leaves out or
reads differently (`\\N{}` escapes, f-strings nested in f-strings, upper-case string
prefixes, which start names here), cannot be compared: they fail in a corpus run and are
counted as skipped in a --stdlib run.
"""

import ast
import io
import keyword
import os
import re
import subprocess
import sys
import token
import tokenize

OPS = {
    "(": "DEL_PAREN_OPEN", ")": "DEL_PAREN_CLOSE", "[": "DEL_BRACKET_OPEN",
    "]": "DEL_BRACKET_CLOSE", "{": "DEL_BRACE_OPEN", "}": "DEL_BRACE_CLOSE", ",": "DEL_COMMA",
    ":": "DEL_COLON", ".": "DEL_PERIOD", ";": "DEL_SEMICOLON", "=": "DEL_EQUAL",
    "->": "DEL_MINUS_MORE", "...": "ELLIPSIS", ":=": "OP_ASSIGN", "~": "OP_TILDE",
    "<": "OP_LESS", ">": "OP_MORE", "==": "OP_DBL_EQUAL", "<=": "OP_LESS_EQUAL",
    ">=": "OP_MORE_EQUAL", "!=": "OP_NOT_EQUAL", "|": "OP_PIPE", "^": "OP_CARET",
    "&": "OP_AMPERSAND", "<<": "OP_DBL_LESS", ">>": "OP_DBL_MORE", "+": "OP_PLUS",
    "-": "OP_MINUS", "*": "OP_STAR", "@": "OP_AT", "//": "OP_DBL_SLASH", "/": "OP_SLASH",
    "%": "OP_PERCENT", "**": "OP_DBL_STAR", "|=": "DEL_PIPE_EQUAL", "^=": "DEL_CARET_EQUAL",
    "&=": "DEL_AMPERSAND_EQUAL", "<<=": "DEL_DBL_LESS_EQUAL", ">>=": "DEL_DBL_MORE_EQUAL",
    "+=": "DEL_PLUS_EQUAL", "-=": "DEL_MINUS_EQUAL", "*=": "DEL_STAR_EQUAL",
    "@=": "DEL_AT_EQUAL", "//=": "DEL_DBL_SLASH_EQUAL", "/=": "DEL_SLASH_EQUAL",
    "%=": "DEL_PERCENT_EQUAL", "**=": "DEL_DBL_STAR_EQUAL",
}
KEYWORDS = ["False", "None", "True", "__debug__", "and", "as", "assert", "async", "await",
            "break", "class", "continue", "def", "del", "elif", "else", "except", "finally",
            "for", "from", "global", "if", "import", "in", "is", "lambda", "nonlocal", "not",
            "or", "pass", "raise", "return", "try", "while", "with", "yield"]


class Skip(Exception):
    pass


def esc(data):
    """The dumptree escaping of token text."""
    out = []
    for b in data:
        if 0x20 <= b < 0x7f and b != 0x5c:
            out.append(chr(b))
        else:
            out.append("\\x%02x" % b)
    return "".join(out)


def name_token(text, line):
    if text == "__debug__":
        return ("KW_TRUE", None, line)
    if text in KEYWORDS:
        return ("KW_" + text.upper(), None, line)
    return ("NAME", esc(text.encode("utf-8")), line)


def number_token(text, line):
    t = text.replace("_", "")
    low = t.lower()
    if low.startswith(("0x", "0o", "0b")):
        return ("INTEGER", esc(t.encode()), line)
    is_float = any(c in low for c in ".ej")
    t = re.sub("E", "e", t)
    return ("FLOAT_OR_IMAG" if is_float else "INTEGER", esc(t.encode()), line)


def split_prefix(lit):
    m = re.match(r"^([A-Za-z]*)(.*)$", lit, re.S)
    return m.group(1).lower(), m.group(2)


def fstring_parts(body, raw):
    """Format text and field expressions of an f-string body (quotes removed), scanned
    the way the lexer does."""
    fmt = []
    exprs = []
    i = 0
    n = len(body)
    while i < n:
        c = body[i]
        if c == "\\" and not raw:
            # Escapes of the literal part are decoded later with the rest.
            fmt.append(body[i:i + 2])
            i += 2
            continue
        if c == "\\" and raw:
            fmt.append(body[i:i + 2])
            i += 2
            continue
        if c == "{":
            if i + 1 < n and body[i + 1] == "{":
                fmt.append("{{")
                i += 2
                continue
            j = i + 1
            depth = 0
            while j < n:
                d = body[j]
                if depth == 0:
                    if d in ":}":
                        break
                    if d == "!" and j + 2 < n and body[j + 1] in "rs" and body[j + 2] in ":}":
                        break
                if d in "[{":
                    depth += 1
                elif d in "]}":
                    depth -= 1
                j += 1
            expr = body[i + 1:j]
            if expr.endswith("="):
                fmt.append(expr)
                expr = expr[:-1]
            if re.search(r"""(^|[^A-Za-z0-9_])[rbuRBU]?[fF][rR]?['"]""", expr):
                raise Skip("f-string nested in an f-string")
            exprs.append(expr)
            fmt.append("{")
            i = j
            continue
        fmt.append(c)
        i += 1
    return "".join(fmt), exprs


def literal_value(prefix, quoted):
    """Value of a str/bytes literal as bytes."""
    if "\\N{" in quoted and "r" not in prefix:
        raise Skip("\\N{} escape")
    v = ast.literal_eval(prefix.replace("f", "") + quoted)
    return v if isinstance(v, bytes) else v.encode("utf-8", "surrogatepass")


def cpython_tokens(src_text):
    """Normalised CPython token stream: list of (kind, text or None, line or None)."""
    out = []
    pending = None  # joined string: [kind, bytes, line, fstring exprs]
    toks = list(tokenize.generate_tokens(io.StringIO(src_text).readline))

    def flush():
        nonlocal pending
        if pending is None:
            return
        kind, data, line, exprs = pending
        out.append((kind, esc(data), line))
        if exprs is not None:
            out.append(("DEL_PERIOD", None, None))
            out.append(("NAME", "format", None))
            out.append(("DEL_PAREN_OPEN", None, None))
            for e in exprs:
                out.append(("DEL_PAREN_OPEN", None, None))
                for t in cpython_tokens_of_expr(e):
                    out.append((t[0], t[1], None))
                out.append(("DEL_PAREN_CLOSE", None, None))
                out.append(("DEL_COMMA", None, None))
            out.append(("DEL_PAREN_CLOSE", None, None))
        pending = None

    for t in toks:
        typ = t.type
        if typ in (tokenize.ENCODING, tokenize.COMMENT, tokenize.NL):
            continue
        line = t.start[0]
        if typ == tokenize.STRING:
            if re.match(r"^[a-z]*[A-Z]", t.string):
                raise Skip("upper-case string prefix (a name in this dialect)")
            prefix, quoted = split_prefix(t.string)
            is_bytes = "b" in prefix
            kind = "BYTES" if is_bytes else "STRING"
            if "f" in prefix:
                q = quoted[:3] if quoted[:3] in ('"""', "'''") else quoted[0]
                body = quoted[len(q):-len(q)]
                fmt, exprs = fstring_parts(body, "r" in prefix)
                data = literal_value(prefix.replace("f", ""), q + fmt + q)
            else:
                exprs = None
                data = literal_value(prefix, quoted)
            if pending is not None and pending[0] == kind:
                pending[1] += data
                if exprs is not None:
                    pending[3] = (pending[3] or []) + exprs
                continue
            flush()
            pending = [kind, data, line, exprs]
            continue
        flush()
        if typ == tokenize.NAME:
            out.append(name_token(t.string, line))
        elif typ == tokenize.NUMBER:
            out.append(number_token(t.string, line))
        elif typ == tokenize.OP:
            if t.string not in OPS:
                raise Skip("operator " + t.string)
            out.append((OPS[t.string], None, line))
        elif typ == tokenize.NEWLINE:
            out.append(("NEWLINE", None, None))
        elif typ == tokenize.INDENT:
            out.append(("INDENT", None, None))
        elif typ == tokenize.DEDENT:
            out.append(("DEDENT", None, None))
        elif typ == tokenize.ENDMARKER:
            out.append(("END", None, None))
        else:
            raise Skip("token " + token.tok_name[typ])
    flush()
    return out


def cpython_tokens_of_expr(expr):
    toks = cpython_tokens("(" + expr + ")")
    # Drop the wrapping parentheses and the NEWLINE/END of the fragment.
    toks = [t for t in toks if t[0] not in ("NEWLINE", "END", "INDENT", "DEDENT")]
    return toks[1:-1]


def unescape_dump(text):
    return text


def lexer_tokens(dumptree, path):
    p = subprocess.run([dumptree, "--tokens", path], capture_output=True)
    if p.returncode != 0:
        raise RuntimeError("dumptree failed on %s: %s%s" % (path, p.stdout.decode(errors="replace"),
                                                           p.stderr.decode(errors="replace")))
    out = []
    for ln in p.stdout.decode("ascii").splitlines():
        pos, _, rest = ln.partition(" ")
        kind, _, text = rest.partition(" ")
        line = int(pos.split(":")[0])
        has_text = kind in ("NAME", "INTEGER", "FLOAT_OR_IMAG", "STRING", "BYTES")
        out.append((kind, text if has_text else None, line))
    if out and out[0][0] == "NEWLINE":
        out = out[1:]
    return out


def compare(dumptree, path):
    with open(path, "rb") as f:
        raw = f.read()
    src_text = raw.decode("utf-8")
    want = cpython_tokens(src_text)
    got = lexer_tokens(dumptree, path)
    for i in range(max(len(want), len(got))):
        w = want[i] if i < len(want) else None
        g = got[i] if i < len(got) else None
        if w is None or g is None:
            return "token %d: expected %r, lexer gave %r" % (i, w, g)
        if w[0] != g[0] or (w[1] is not None and w[1] != g[1]):
            return "token %d (line %s): expected %s %s, lexer gave %s %s" % (
                i, g[2], w[0], w[1] or "", g[0], g[1] or "")
        if w[2] is not None and w[2] != g[2]:
            return "token %d %s: expected line %d, lexer gave line %d" % (i, w[0], w[2], g[2])
    return None


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    dumptree = sys.argv[1]
    if sys.argv[2] == "--stdlib":
        limit = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
        libdir = os.path.dirname(os.__file__)
        files = []
        for d, subdirs, names in os.walk(libdir):
            subdirs[:] = sorted(x for x in subdirs if x not in ("site-packages", "dist-packages"))
            files.extend(os.path.join(d, f) for f in sorted(names) if f.endswith(".py"))
        files = files[:limit]
        strict = False
    else:
        files = sys.argv[2:]
        strict = True
    failed = skipped = tokens = 0
    for path in files:
        try:
            msg = compare(dumptree, path)
        except (Skip, SyntaxError, tokenize.TokenError, UnicodeDecodeError, ValueError) as e:
            if strict:
                print("FAIL %s: cannot compare: %s" % (path, e))
                failed += 1
            else:
                print("SKIP %s: %s" % (path, e))
                skipped += 1
            continue
        if msg:
            print("FAIL %s: %s" % (path, msg))
            failed += 1
    print("%d files, %d differ, %d skipped" % (len(files), failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
