#!/usr/bin/python3
"""Generates the parser's grammar tables from py/grammar.txt.

Usage: makegrammar.py GRAMMAR_TXT OUTPUT_H

The output defines the rule ids (enum pn_kind_t, PN_<rule>) and three constant tables:
  vl_rule_act_table          one byte per rule: argument count (bits 0-3; the list variant
                             for list rules), kind (bits 4-5: 1 or, 2 and, 3 list),
                             ident (bit 6), blank (bit 7)
  vl_rule_arg_offset_table   one byte per rule: index of its first argument in the combined
                             table, minus 256 for rules with id 100 or more
  vl_rule_arg_combined_table uint16 per argument: kind (bits 12-15: 1 token, 2 rule,
                             3 optional rule), token kind or rule id (bits 0-11)
and the rule names for diagnostics (vl_rule_name_table).
"""

import re
import sys

# Token kinds by their source text (the names of enum vl_token_kind_t in py/lexer.h).
TOKEN_TEXT = {
    "False": "KW_FALSE", "None": "KW_NONE", "True": "KW_TRUE", "and": "KW_AND",
    "as": "KW_AS", "assert": "KW_ASSERT", "async": "KW_ASYNC", "await": "KW_AWAIT",
    "break": "KW_BREAK", "class": "KW_CLASS", "continue": "KW_CONTINUE", "def": "KW_DEF",
    "del": "KW_DEL", "elif": "KW_ELIF", "else": "KW_ELSE", "except": "KW_EXCEPT",
    "finally": "KW_FINALLY", "for": "KW_FOR", "from": "KW_FROM", "global": "KW_GLOBAL",
    "if": "KW_IF", "import": "KW_IMPORT", "in": "KW_IN", "is": "KW_IS",
    "lambda": "KW_LAMBDA", "nonlocal": "KW_NONLOCAL", "not": "KW_NOT", "or": "KW_OR",
    "pass": "KW_PASS", "raise": "KW_RAISE", "return": "KW_RETURN", "try": "KW_TRY",
    "while": "KW_WHILE", "with": "KW_WITH", "yield": "KW_YIELD",
    ":=": "OP_ASSIGN", "~": "OP_TILDE", "<": "OP_LESS", ">": "OP_MORE", "==": "OP_DBL_EQUAL",
    "<=": "OP_LESS_EQUAL", ">=": "OP_MORE_EQUAL", "!=": "OP_NOT_EQUAL", "|": "OP_PIPE",
    "^": "OP_CARET", "&": "OP_AMPERSAND", "<<": "OP_DBL_LESS", ">>": "OP_DBL_MORE",
    "+": "OP_PLUS", "-": "OP_MINUS", "*": "OP_STAR", "@": "OP_AT", "//": "OP_DBL_SLASH",
    "/": "OP_SLASH", "%": "OP_PERCENT", "**": "OP_DBL_STAR",
    "|=": "DEL_PIPE_EQUAL", "^=": "DEL_CARET_EQUAL", "&=": "DEL_AMPERSAND_EQUAL",
    "<<=": "DEL_DBL_LESS_EQUAL", ">>=": "DEL_DBL_MORE_EQUAL", "+=": "DEL_PLUS_EQUAL",
    "-=": "DEL_MINUS_EQUAL", "*=": "DEL_STAR_EQUAL", "@=": "DEL_AT_EQUAL",
    "//=": "DEL_DBL_SLASH_EQUAL", "/=": "DEL_SLASH_EQUAL", "%=": "DEL_PERCENT_EQUAL",
    "**=": "DEL_DBL_STAR_EQUAL",
    "(": "DEL_PAREN_OPEN", ")": "DEL_PAREN_CLOSE", "[": "DEL_BRACKET_OPEN",
    "]": "DEL_BRACKET_CLOSE", "{": "DEL_BRACE_OPEN", "}": "DEL_BRACE_CLOSE",
    ",": "DEL_COMMA", ":": "DEL_COLON", ".": "DEL_PERIOD", ";": "DEL_SEMICOLON",
    "=": "DEL_EQUAL", "->": "DEL_MINUS_MORE", "...": "ELLIPSIS",
}
TOKEN_KINDS = {"NAME", "INTEGER", "FLOAT_OR_IMAG", "STRING", "BYTES", "NEWLINE", "INDENT",
               "DEDENT"}

KIND_OR, KIND_AND, KIND_LIST = 1, 2, 3
LIST_VARIANT = {"list": 1, "one_or_more": 2, "list_with_end": 3}
ARG_TOK, ARG_RULE, ARG_OPT_RULE = 1, 2, 3

# Fixed figures of the grammar that the parser and compiler rely on.
NUM_RULES = 176
NUM_COMPILED_RULES = 58
NUM_ARGS = 452


def fail(path, lineno, msg):
    sys.stderr.write("%s:%d: %s\n" % (path, lineno, msg))
    sys.exit(1)


def parse_grammar(path):
    rules = []
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            m = re.match(r"^(\d+) ([a-z_0-9]+): ([a-z_]+)((?: ident| blank)*):(.*)$", line)
            if not m:
                fail(path, lineno, "cannot read rule: " + line)
            rid, name, kind, flags, args = m.groups()
            if int(rid) != len(rules):
                fail(path, lineno, "rule id %s out of order (expected %d)" % (rid, len(rules)))
            rules.append((lineno, name, kind, flags.split(), args.split()))
    return rules


def main():
    src, out = sys.argv[1], sys.argv[2]
    rules = parse_grammar(src)
    ids = {name: i for i, (_, name, _, _, _) in enumerate(rules)}
    if len(ids) != len(rules):
        sys.stderr.write("%s: duplicate rule names\n" % src)
        sys.exit(1)

    acts, offsets, combined, comments = [], [], [], []
    for rid, (lineno, name, kind, flags, args) in enumerate(rules):
        offset = len(combined)
        entries = []
        for a in args:
            if a.startswith("'"):
                text = a[1:-1]
                if not a.endswith("'") or text not in TOKEN_TEXT:
                    fail(src, lineno, "unknown token " + a)
                entries.append((ARG_TOK, "VL_TOKEN_" + TOKEN_TEXT[text]))
            elif a in TOKEN_KINDS:
                entries.append((ARG_TOK, "VL_TOKEN_" + a))
            else:
                opt = a.startswith("[")
                rname = a.strip("[]")
                if rname not in ids:
                    fail(src, lineno, "unknown rule " + rname)
                if opt and kind != "and":
                    fail(src, lineno, "optional rules only in and-rules")
                entries.append((ARG_OPT_RULE if opt else ARG_RULE, "PN_" + rname))
        if kind == "none":
            act = 0
            if entries:
                fail(src, lineno, "a built-only rule has no arguments")
        elif kind in ("and", "or"):
            if not 1 <= len(entries) <= 15:
                fail(src, lineno, "1 to 15 arguments")
            act = (KIND_AND if kind == "and" else KIND_OR) << 4 | len(entries)
        elif kind in LIST_VARIANT:
            want = 1 if kind == "one_or_more" else 2
            if len(entries) != want:
                fail(src, lineno, "%s takes %d arguments" % (kind, want))
            act = KIND_LIST << 4 | LIST_VARIANT[kind]
        else:
            fail(src, lineno, "unknown kind " + kind)
        for fl in flags:
            if kind != "and":
                fail(src, lineno, "ident/blank only on and-rules")
            act |= 0x40 if fl == "ident" else 0x80
        if (rid >= 100) != (offset >= 256) or offset >= 512:
            fail(src, lineno, "argument offset %d does not fit the offset table" % offset)
        acts.append(act)
        offsets.append(offset & 0xff)
        combined.extend(entries)
        comments.append(name)

    if len(rules) != NUM_RULES or ids.get("const_object") != NUM_COMPILED_RULES:
        sys.stderr.write("%s: expected %d rules with const_object at %d\n"
                         % (src, NUM_RULES, NUM_COMPILED_RULES))
        sys.exit(1)
    if len(combined) != NUM_ARGS:
        sys.stderr.write("%s: %d arguments, expected %d\n" % (src, len(combined), NUM_ARGS))
        sys.exit(1)

    o = []
    o.append("// Generated by tools/makegrammar.py from py/grammar.txt. Do not edit.")
    o.append("#pragma once")
    o.append("")
    o.append("#include <cstdint>")
    o.append("")
    o.append('#include "py/lexer.h"')
    o.append("")
    o.append("enum pn_kind_t : unsigned {")
    for rid, (_, name, _, _, _) in enumerate(rules):
        o.append("    PN_%s = %d," % (name, rid))
    o.append("    PN_NUMBER_OF = %d," % len(rules))
    o.append("    PN_NUM_COMPILED = %d," % NUM_COMPILED_RULES)
    o.append("};")
    o.append("")
    o.append("inline constexpr unsigned VL_RULE_ARG_NUM_COMBINED = %d;" % len(combined))
    o.append("")
    o.append("inline constexpr uint8_t vl_rule_act_table[] = {")
    for rid, act in enumerate(acts):
        o.append("    0x%02x, // %d %s" % (act, rid, comments[rid]))
    o.append("};")
    o.append("")
    o.append("inline constexpr uint8_t vl_rule_arg_offset_table[] = {")
    for rid, off in enumerate(offsets):
        o.append("    %d, // %d %s" % (off, rid, comments[rid]))
    o.append("};")
    o.append("")
    o.append("inline constexpr uint16_t vl_rule_arg_combined_table[] = {")
    rid = 0
    pos = 0
    for rid, (_, name, _, _, args) in enumerate(rules):
        for _ in args:
            kind, val = combined[pos]
            o.append("    (%d << 12) | %s, // %s" % (kind, val, name))
            pos += 1
    o.append("};")
    o.append("")
    o.append("inline constexpr const char *vl_rule_name_table[] = {")
    for name in comments:
        o.append('    "%s",' % name)
    o.append("};")
    o.append("")
    o.append("static_assert(sizeof(vl_rule_act_table) == PN_NUMBER_OF);")
    o.append("static_assert(sizeof(vl_rule_arg_offset_table) == PN_NUMBER_OF);")
    o.append("static_assert(sizeof(vl_rule_arg_combined_table) / 2 == VL_RULE_ARG_NUM_COMBINED);")
    o.append("")
    text = "\n".join(o)
    try:
        with open(out, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
