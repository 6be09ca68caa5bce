#!/usr/bin/env python3
"""Compresses the firmware's message texts at build time.

Every user-visible message is written in the sources as VL_ERROR_TEXT("text"). This tool
finds all of them, builds the shared decoding tables (a word table and a canonical Huffman
code limited to 2-13 bits) and one compressed record per distinct text, and writes them as
C++ headers:

  compressed_messages.generated.h         records, the sorted text table that the macro
                                          looks literals up in at compile time (constexpr
                                          only: the texts never reach the firmware image)
  compressed_messages_tables.generated.h  the decoding tables (the decoder and tests only)

Record format: one length byte (bytes of the expanded text, at most 255), then a bit stream
read most significant bit first. Each Huffman symbol is
  1          an interned string: 11 more bits hold its id - 1 (ids 1-2048)
  128-211    a word of the word table; its bytes are symbols again (words may nest)
  other      a character: 2-127 as ASCII, 212-255 as the code points U+00D4-U+00FF
The decoding tables: `lengths` (13 bytes: entry k counts the codes of k + 1 bits),
`values` (the symbols in canonical order), `wlencount` (10 bytes: entry j counts the words
of j + 2 bytes) and `words` (the words back to back, grouped by length, shortest first).

Modes:
  firmware --root DIR --sources-file LIST --out-dir GENHDR [--qstrs QSTRNAMES]
      scan the files named in LIST (paths relative to DIR) and write both headers; a
      header is rewritten only when its content changes. GENHDR also keeps
      compressed_messages.scan.json (each file's texts by modification time, so that
      only changed files are read again) and compressed_messages.stamp (the input's
      fingerprint: an unchanged set of texts is not compressed again)
  corpus --corpus FILE --namespace NS --output HEADER [--qstrs QSTRNAMES]
      scan one file (any text holding VL_ERROR_TEXT("...") uses) and write a single
      header with records, texts and tables in namespace NS (for tests)
  stats ...  the same options as firmware, printing the sizes instead of writing

A text that cannot be stored fails the build with "file:line: error: ...".
"""

import argparse
import hashlib
import heapq
import json
import os
import re
import sys
import time

MACRO = "VL_ERROR_TEXT"
MAX_TEXT_BYTES = 255          # the record's length byte
MAX_WORDS = 84                # symbols 128-211
WORD_BASE = 128
MIN_WORD_BYTES = 2
MAX_WORD_BYTES = 11
MIN_CODE_BITS = 2
MAX_CODE_BITS = 13
QSTR_SYMBOL = 1
QSTR_BITS = 11
MAX_QSTR_ID = 1 << QSTR_BITS  # the 11 bits hold id - 1
# Words nest at most this deep (a word inside a word is depth 2); the decoder stops at
# the same depth, so a damaged table cannot recurse without bound.
MAX_WORD_DEPTH = 8
# Interned strings shorter than this are never referred to: 11 bits plus the marker's code
# cost more than a few characters.
MIN_QSTR_REF_BYTES = 4


class MessageError(Exception):
    def __init__(self, path, line, text):
        super().__init__(f"{path}:{line}: error: {text}")
        self.path = path
        self.line = line


# ---- Extraction --------------------------------------------------------------------------

_IDENT_START = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_")
_IDENT = _IDENT_START | set("0123456789")
_DIGITS = set("0123456789")
_SIMPLE_ESCAPES = {
    "'": 0x27, '"': 0x22, "?": 0x3F, "\\": 0x5C, "a": 0x07, "b": 0x08, "f": 0x0C,
    "n": 0x0A, "r": 0x0D, "t": 0x09, "v": 0x0B, "e": 0x1B,
}
_OCTAL = set("01234567")
_HEX = set("0123456789abcdefABCDEF")
_STRING_PREFIXES = {"L", "u", "U", "u8", "R", "LR", "uR", "UR", "u8R"}


class _Lexer:
    """Just enough of the C++ lexer to find macro uses: comments, string and character
    literals (with prefixes and raw strings), numbers with digit separators, identifiers,
    line splices."""

    def __init__(self, path, src):
        self.path = path
        self.src = src
        self.i = 0
        self.line = 1

    def error(self, text, line=None):
        raise MessageError(self.path, self.line if line is None else line, text)

    def _splice(self):
        # Skips any backslash-newline pairs at the current position.
        s = self.src
        while s.startswith("\\\n", self.i) or s.startswith("\\\r\n", self.i):
            self.i += 2 if s[self.i + 1] == "\n" else 3
            self.line += 1

    def skip_space(self):
        """Skips white space and comments. Returns True when a newline was crossed."""
        s, n = self.src, len(self.src)
        crossed = False
        while self.i < n:
            self._splice()
            if self.i >= n:
                break
            c = s[self.i]
            if c == "\n":
                self.line += 1
                self.i += 1
                crossed = True
            elif c in " \t\r\f\v":
                self.i += 1
            elif s.startswith("//", self.i):
                while self.i < n and s[self.i] != "\n":
                    if s.startswith("\\\n", self.i):
                        self.i += 2
                        self.line += 1
                    else:
                        self.i += 1
            elif s.startswith("/*", self.i):
                end = s.find("*/", self.i + 2)
                if end < 0:
                    self.error("unterminated comment")
                self.line += s.count("\n", self.i, end)
                self.i = end + 2
            else:
                break
        return crossed

    def _literal(self, parse, strict):
        start_i, start_line = self.i, self.line
        try:
            return parse()
        except MessageError:
            if strict:
                raise
            # Not a message: text the compiler may never read as a literal (#error text,
            # a block skipped by #if 0). Skip the rest of the line.
            end = self.src.find("\n", start_i)
            self.i = len(self.src) if end < 0 else end
            self.line = start_line
            return None

    def token(self, strict=False):
        """Returns the next token as (kind, value, line); kind is 'ident', 'string',
        'char', 'number', 'punct', 'junk' or 'eof'. String values are (prefix, bytes).
        A malformed literal is an error when strict, else 'junk' up to the line's end."""
        self.skip_space()
        s, n = self.src, len(self.src)
        if self.i >= n:
            return ("eof", None, self.line)
        line = self.line
        c = s[self.i]
        if c in _IDENT_START:
            j = self.i
            while j < n and s[j] in _IDENT:
                j += 1
            word = s[self.i:j]
            if j < n and s[j] in "\"'" and word in _STRING_PREFIXES:
                self.i = j
                if s[j] == "'":
                    self._literal(self._char_literal, strict)
                    return ("char", None, line)
                data = self._literal(self._raw_string if word.endswith("R") else self._string, strict)
                if data is None:
                    return ("junk", None, line)
                return ("string", (word, data), line)
            self.i = j
            return ("ident", word, line)
        if c in _DIGITS or (c == "." and self.i + 1 < n and s[self.i + 1] in _DIGITS):
            j = self.i + 1
            while j < n:
                d = s[j]
                if d in "eEpP" and j + 1 < n and s[j + 1] in "+-":
                    j += 2
                elif d in _IDENT or d == ".":
                    j += 1
                elif d == "'" and j + 1 < n and s[j + 1] in _IDENT:
                    j += 2  # digit separator
                else:
                    break
            self.i = j
            return ("number", None, line)
        if c == '"':
            data = self._literal(self._string, strict)
            return ("junk", None, line) if data is None else ("string", ("", data), line)
        if c == "'":
            self._literal(self._char_literal, strict)
            return ("char", None, line)
        self.i += 1
        return ("punct", c, line)

    def _char_literal(self):
        s, n = self.src, len(self.src)
        self.i += 1
        while True:
            self._splice()
            if self.i >= n or s[self.i] == "\n":
                self.error("unterminated character literal")
            c = s[self.i]
            if c == "\\":
                self.i += 2
            elif c == "'":
                self.i += 1
                return True
            else:
                self.i += 1

    def _raw_string(self):
        s = self.src
        start = self.i + 1
        paren = s.find("(", start)
        if paren < 0 or paren - start > 16 or "\n" in s[start:paren]:
            self.error("malformed raw string literal")
        delim = s[start:paren]
        end = s.find(")" + delim + '"', paren + 1)
        if end < 0:
            self.error("unterminated raw string literal")
        body = s[paren + 1:end]
        self.line += body.count("\n")
        self.i = end + len(delim) + 2
        return body.encode("utf-8")

    def _string(self):
        """Decodes an ordinary string literal starting at the opening quote into bytes,
        the way the compiler does with a UTF-8 execution character set."""
        s, n = self.src, len(self.src)
        line = self.line
        self.i += 1
        out = bytearray()
        while True:
            self._splice()
            if self.i >= n or s[self.i] == "\n":
                self.error("unterminated string literal", line)
            c = s[self.i]
            if c == '"':
                self.i += 1
                return bytes(out)
            if c != "\\":
                out += c.encode("utf-8")
                self.i += 1
                continue
            self.i += 1
            self._splice()
            if self.i >= n:
                self.error("unterminated string literal", line)
            e = s[self.i]
            if e in _SIMPLE_ESCAPES:
                out.append(_SIMPLE_ESCAPES[e])
                self.i += 1
            elif e in _OCTAL:
                j = self.i
                while j < n and j < self.i + 3 and s[j] in _OCTAL:
                    j += 1
                v = int(s[self.i:j], 8)
                if v > 0xFF:
                    self.error(f"octal escape \\{s[self.i:j]} out of range")
                out.append(v)
                self.i = j
            elif e == "x":
                j = self.i + 1
                while j < n and s[j] in _HEX:
                    j += 1
                if j == self.i + 1:
                    self.error("\\x used with no following hex digits")
                v = int(s[self.i + 1:j], 16)
                if v > 0xFF:
                    self.error(f"hex escape \\{s[self.i:j]} out of range")
                out.append(v)
                self.i = j
            elif e in "uU":
                width = 4 if e == "u" else 8
                digits = s[self.i + 1:self.i + 1 + width]
                if len(digits) != width or any(d not in _HEX for d in digits):
                    self.error(f"incomplete universal character name \\{e}{digits}")
                cp = int(digits, 16)
                if cp > 0x10FFFF or 0xD800 <= cp <= 0xDFFF:
                    self.error(f"\\{e}{digits} is not a valid universal character name")
                out += chr(cp).encode("utf-8")
                self.i += 1 + width
            else:
                self.error(f"unknown escape sequence \\{e}")


def extract(path, src):
    """Returns [(line, text_bytes)] for every VL_ERROR_TEXT("...") use in src. Raises
    MessageError for a use whose argument is not a string literal (or a concatenation of
    plain string literals)."""
    lx = _Lexer(path, src)
    found = []
    line_start = True
    directive = None  # None, "hash" (after # at a line start) or "define" (after #define)
    while True:
        if lx.skip_space():
            line_start = True
            directive = None
        kind, value, line = lx.token()
        if kind == "eof":
            return found
        if kind == "punct" and value == "#" and line_start:
            line_start = False
            directive = "hash"
            continue
        line_start = False
        if directive == "hash":
            directive = "define" if (kind == "ident" and value == "define") else None
            continue
        if directive == "define":
            directive = None
            if kind == "ident":
                continue  # the name being defined, VL_ERROR_TEXT itself included
        if kind != "ident" or value != MACRO:
            continue
        # Not followed by "(": #undef, #ifdef, defined(...) and the like, not a use.
        save_i, save_line = lx.i, lx.line
        lx.skip_space()
        if not lx.src.startswith("(", lx.i):
            lx.i, lx.line = save_i, save_line
            continue
        lx.i += 1
        data = bytearray()
        literals = 0
        while True:
            k, v, _ = lx.token(strict=True)
            if k == "string":
                prefix, text = v
                if prefix not in ("", "R"):
                    lx.error(f"the argument of {MACRO} must be a plain string literal, "
                             f"not a {prefix}\"...\" literal", line)
                data += text
                literals += 1
            elif k == "punct" and v == ")" and literals:
                break
            else:
                lx.error(f"the argument of {MACRO} must be a string literal "
                         "(adjacent literals are joined)", line)
        found.append((line, bytes(data)))


def check_text(path, line, text):
    """Fails unless text can be stored: at most 255 bytes of UTF-8 whose code points are
    2-127 or U+00D4-U+00FF."""
    if len(text) > MAX_TEXT_BYTES:
        raise MessageError(path, line, f"message text is {len(text)} bytes long; "
                           f"a message holds at most {MAX_TEXT_BYTES} bytes")
    try:
        s = text.decode("utf-8")
    except UnicodeDecodeError as e:
        raise MessageError(path, line, f"message text is not valid UTF-8 ({e.reason} at byte {e.start})")
    for ch in s:
        cp = ord(ch)
        if cp < 2 or (0x80 <= cp < 0xD4) or cp > 0xFF:
            raise MessageError(path, line, f"message text contains U+{cp:04X}, which cannot be "
                               "stored: only U+0002-U+007F and U+00D4-U+00FF can")


def scan_file(root, rel):
    """[(line, text)] of one file, checked."""
    with open(os.path.join(root, rel), "rb") as f:
        raw = f.read()
    if MACRO.encode() not in raw:
        return []
    try:
        src = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        raise MessageError(rel, raw.count(b"\n", 0, e.start) + 1, "source file is not UTF-8")
    found = extract(rel, src)
    for line, text in found:
        check_text(rel, line, text)
    return found


def scan_files(root, paths, cache_path=None):
    """Returns {text: (path, line)} for the distinct texts of all files (first use).
    With cache_path, the texts of each file are kept there by modification time and size,
    so that only changed files are read again."""
    cache = {}
    if cache_path:
        try:
            with open(cache_path, encoding="utf-8") as f:
                cache = json.load(f)
        except (OSError, ValueError):
            cache = {}
    new_cache = {}
    texts = {}
    for rel in paths:
        st = os.stat(os.path.join(root, rel))
        stamp = [st.st_mtime_ns, st.st_size]
        entry = cache.get(rel)
        if entry is not None and entry[0] == stamp:
            found = [(line, bytes.fromhex(t)) for line, t in entry[1]]
        else:
            found = scan_file(root, rel)
        new_cache[rel] = [stamp, [[line, t.hex()] for line, t in found]]
        for line, text in found:
            texts.setdefault(text, (rel, line))
    if cache_path and new_cache != cache:
        os.makedirs(os.path.dirname(os.path.abspath(cache_path)), exist_ok=True)
        tmp = cache_path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(new_cache, f, separators=(",", ":"))
        os.replace(tmp, cache_path)
    return texts


# ---- Interned strings --------------------------------------------------------------------

def load_qstrs(names_path):
    """Returns {text_bytes: id} for the built-in interned strings that a message may refer
    to (ids 1-2048, at least MIN_QSTR_REF_BYTES long), with the ids the interned-string
    generator assigns."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    sys.dont_write_bytecode = True  # nothing written into the source tree
    import makeqstrdata  # noqa: E402 (the interned-string generator fixes the ids)
    pools = makeqstrdata.parse_list(names_path)
    static, sorted_ = makeqstrdata.check(pools, names_path)
    ids = {}
    for i, name in enumerate([None] + static + sorted_):
        if name is None:
            continue
        b = name.encode("utf-8")
        if 1 <= i <= MAX_QSTR_ID and len(b) >= MIN_QSTR_REF_BYTES:
            ids.setdefault(b, i)
    return ids


def qstr_table(names_path):
    """All built-in texts by id (for test headers): [None, b"", ...]."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import makeqstrdata  # noqa: E402
    pools = makeqstrdata.parse_list(names_path)
    static, sorted_ = makeqstrdata.check(pools, names_path)
    return [None] + [n.encode("utf-8") for n in static + sorted_]


# ---- Compression -------------------------------------------------------------------------

_TOKEN = re.compile(rb"[A-Za-z0-9_]+")


def to_symbols(text):
    """The character symbols of a text (one byte per code point)."""
    return bytes(ord(c) for c in text.decode("utf-8"))


def split_items(text, qstrs):
    """Splits a text into items: bytes (a run of character symbols) or int (an interned
    string id). Whole identifier-like tokens that are interned strings become references."""
    items = []
    pos = 0
    if qstrs:
        for m in _TOKEN.finditer(text):
            q = qstrs.get(m.group())
            if q is None:
                continue
            if m.start() > pos:
                items.append(to_symbols(text[pos:m.start()]))
            items.append(q)
            pos = m.end()
    if pos < len(text):
        items.append(to_symbols(text[pos:]))
    return items


def _substrings(seg):
    n = len(seg)
    for length in range(MIN_WORD_BYTES, min(MAX_WORD_BYTES, n) + 1):
        for i in range(n - length + 1):
            yield seg[i:i + length]


class Compressed:
    """The result: tables and one encoded record per text."""

    def __init__(self):
        self.lengths = [0] * MAX_CODE_BITS
        self.values = []
        self.wlencount = [0] * (MAX_WORD_BYTES - MIN_WORD_BYTES + 1)
        self.words = []             # word entries (bytes), in table order
        self.records = {}           # text -> bytes (length byte + bit stream)
        self.code_bits = {}         # symbol -> number of bits
        self.qstr_refs = 0
        self.qstr_ids = set()       # the interned strings referred to

    def table_bytes(self):
        return len(self.lengths) + len(self.values) + len(self.wlencount) + sum(len(w) for w in self.words)

    def record_bytes(self):
        return sum(len(r) for r in self.records.values())

    def plain_bytes(self):
        return sum(len(t) + 1 for t in self.records)


def choose_words(segments, bits_per_symbol=5.0, bits_per_word=8.0, max_words=MAX_WORDS):
    """Greedy word selection over segments ({bytes: occurrences}). Each round takes the
    substring (2-11 symbols, possibly holding earlier words) whose replacement saves the
    most estimated bits, net of its table bytes. Returns (new_segments, words) with the
    words in creation order as symbols WORD_BASE + index."""
    segs = dict(segments)
    counts = {}
    for seg, mult in segs.items():
        for sub in _substrings(seg):
            counts[sub] = counts.get(sub, 0) + mult

    def score(sub, count):
        return count * (len(sub) * bits_per_symbol - bits_per_word) - 8 * len(sub)

    heap = [(-score(s, c), s) for s, c in counts.items() if c >= 2]
    heapq.heapify(heap)
    words = []
    depth = {}
    while heap and len(words) < max_words:
        neg, sub = heapq.heappop(heap)
        if -neg <= 0:
            break
        d = 1 + max((depth.get(b, 0) for b in sub), default=0)
        if d > MAX_WORD_DEPTH:
            continue
        exact = sum(seg.count(sub) * mult for seg, mult in segs.items() if sub in seg)
        sc = score(sub, exact)
        if exact < 2 or sc <= 0:
            continue
        if heap and sc < -heap[0][0]:
            heapq.heappush(heap, (-sc, sub))  # an upper bound no longer: re-queue
            continue
        sym = WORD_BASE + len(words)
        words.append(sub)
        depth[sym] = d
        new_sym = bytes([sym])
        changed = {}
        for seg in [s for s in segs if sub in s]:
            mult = segs.pop(seg)
            for old in _substrings(seg):
                counts[old] -= mult
            new = seg.replace(sub, new_sym)
            changed[new] = changed.get(new, 0) + mult
        fresh = set()
        for new, mult in changed.items():
            segs[new] = segs.get(new, 0) + mult
            for s in _substrings(new):
                counts[s] = counts.get(s, 0) + mult
                if sym in s:
                    fresh.add(s)
        for s in fresh:
            c = counts[s]
            if c >= 2:
                heapq.heappush(heap, (-score(s, c), s))
    return segs, words


def limited_code_lengths(freqs, max_bits=MAX_CODE_BITS, min_bits=MIN_CODE_BITS):
    """Optimal prefix code lengths with no code longer than max_bits (package-merge), then
    raised to at least min_bits. freqs: {symbol: weight > 0}."""
    syms = sorted(freqs, key=lambda s: (freqs[s], s))
    n = len(syms)
    if n == 0:
        return {}
    if n == 1:
        return {syms[0]: min_bits}
    if n > (1 << max_bits):
        raise ValueError("too many symbols for the code length limit")
    leaves = [(freqs[s], (s,)) for s in syms]
    current = list(leaves)
    for _ in range(max_bits - 1):
        packages = [(current[i][0] + current[i + 1][0], current[i][1] + current[i + 1][1])
                    for i in range(0, len(current) - 1, 2)]
        current = sorted(leaves + packages, key=lambda item: item[0])
    lengths = dict.fromkeys(syms, 0)
    for _, members in current[:2 * n - 2]:
        for s in members:
            lengths[s] += 1
    return {s: max(min_bits, l) for s, l in lengths.items()}


def canonical_codes(lengths):
    """{symbol: (code, bits)} in canonical order: by length, then by symbol value."""
    order = sorted(lengths, key=lambda s: (lengths[s], s))
    codes = {}
    code = 0
    prev = None
    for s in order:
        bits = lengths[s]
        if prev is None:
            code = 0
        else:
            code = (code + 1) << (bits - prev)
        codes[s] = (code, bits)
        prev = bits
    return order, codes


class _BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, bits):
        for k in range(bits - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> k) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = 0
                self.n = 0

    def finish(self):
        if self.n:
            self.out.append(self.acc << (8 - self.n))
        return bytes(self.out)


def _word_sort(words):
    """Orders words by entry length (shortest first, stable) and renumbers the word
    symbols inside them and in the segments accordingly. Returns (ordered, remap)."""
    order = sorted(range(len(words)), key=lambda k: (len(words[k]), k))
    remap = {WORD_BASE + old: WORD_BASE + new for new, old in enumerate(order)}
    table = bytes(remap.get(b, b) for b in range(256))
    return [words[k].translate(table) for k in order], table


def compress(texts, qstrs=None, bits_per_symbol=5.0, bits_per_word=8.0):
    """Compresses a collection of distinct texts (bytes). qstrs: {text: id} of interned
    strings that may be referred to, or None."""
    result = Compressed()
    texts = sorted(set(texts))
    itemised = {t: split_items(t, qstrs) for t in texts}
    segments = {}
    for items in itemised.values():
        for it in items:
            if isinstance(it, bytes):
                segments[it] = segments.get(it, 0) + 1
    # Words, chosen with fixed estimates of the bits a character and a word symbol cost
    # (the outcome hardly depends on them: +-0.5 bit changes the total by well under 1%).
    _, words = choose_words(segments, bits_per_symbol, bits_per_word)
    # Each segment's final form: the same replacements, in the order they were chosen.
    final = {}
    for seg in segments:
        s = seg
        for k, w in enumerate(words):
            s = s.replace(w, bytes([WORD_BASE + k]))
        final[seg] = s
    words, table = _word_sort(words)
    final = {seg: s.translate(table) for seg, s in final.items()}
    result.words = words
    for w in words:
        result.wlencount[len(w) - MIN_WORD_BYTES] += 1

    streams = {}
    freqs = {}
    for t, items in itemised.items():
        syms = []
        for it in items:
            if isinstance(it, bytes):
                syms.extend(final[it])
            else:
                syms.append((QSTR_SYMBOL, it))
        streams[t] = syms
        for s in syms:
            key = QSTR_SYMBOL if isinstance(s, tuple) else s
            freqs[key] = freqs.get(key, 0) + 1
    lengths = limited_code_lengths(freqs)
    order, codes = canonical_codes(lengths)
    for s in order:
        result.lengths[lengths[s] - 1] += 1
    result.values = order
    result.code_bits = lengths
    for t, syms in streams.items():
        bw = _BitWriter()
        for s in syms:
            if isinstance(s, tuple):
                code, bits = codes[QSTR_SYMBOL]
                bw.put(code, bits)
                bw.put(s[1] - 1, QSTR_BITS)
                result.qstr_refs += 1
                result.qstr_ids.add(s[1])
            else:
                code, bits = codes[s]
                bw.put(code, bits)
        result.records[t] = bytes([len(t)]) + bw.finish()
    check_result(result)
    return result


def check_result(result):
    """The format's limits."""
    assert result.lengths[0] == 0, "no code is one bit long"
    assert len(result.lengths) == MAX_CODE_BITS
    assert sum(result.lengths) == len(result.values)
    assert len(result.words) <= MAX_WORDS
    assert all(MIN_WORD_BYTES <= len(w) <= MAX_WORD_BYTES for w in result.words)
    assert [len(w) for w in result.words] == sorted(len(w) for w in result.words)
    kraft = sum(n / (1 << (k + 1)) for k, n in enumerate(result.lengths))
    assert kraft <= 1.0, "the code lengths do not form a prefix code"


# ---- Reference decoder (the firmware's algorithm, used to check every record) ------------

def decode(result, record, qstr_texts=None):
    """Expands a record the way the firmware does; qstr_texts: {id: bytes}."""
    want = record[0]
    tail = record[1:]
    pos = [0, 0x80]

    def bit():
        b = 1 if tail[pos[0]] & pos[1] else 0
        pos[1] >>= 1
        if pos[1] == 0:
            pos[0] += 1
            pos[1] = 0x80
        return b

    out = bytearray()

    def append(u, depth):
        if 0 <= u - WORD_BASE < MAX_WORDS:
            w = u - WORD_BASE
            i = 2
            offset = 0
            while w >= result.wlencount[i - 2]:
                w -= result.wlencount[i - 2]
                offset += i * result.wlencount[i - 2]
                i += 1
            flat = b"".join(result.words)
            assert depth < MAX_WORD_DEPTH
            for b in flat[offset + w * i:offset + w * i + i]:
                append(b, depth + 1)
        else:
            out.extend(chr(u).encode("utf-8"))

    while len(out) < want:
        code = max_code = searched = n = 0
        while True:
            code = code * 2 + bit()
            n += 1
            if code < max_code:
                break
            max_code = max_code * 2 + result.lengths[n]
            searched += result.lengths[n]
        sym = result.values[searched + code - max_code]
        if sym == QSTR_SYMBOL:
            q = 0
            for _ in range(QSTR_BITS):
                q = q * 2 + bit()
            out.extend(qstr_texts[q + 1])
        else:
            append(sym, 0)
    return bytes(out)


# ---- Output ------------------------------------------------------------------------------

def c_string(data):
    out = []
    for b in data:
        c = chr(b)
        if c in '"\\':
            out.append("\\" + c)
        elif 32 <= b < 127 and c != "?":
            out.append(c)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def c_bytes(data, indent="    ", width=96):
    lines = []
    cur = indent
    for b in data:
        item = "%d," % b
        if len(cur) + len(item) + 1 > width and cur.strip():
            lines.append(cur.rstrip())
            cur = indent
        cur += item + " "
    if cur.strip():
        lines.append(cur.rstrip())
    return "\n".join(lines)


def stats_lines(result, elapsed=None):
    plain = result.plain_bytes()
    packed = result.record_bytes()
    tables = result.table_bytes()
    lines = [
        f"{len(result.records)} distinct messages: {plain} bytes as NUL-terminated texts,",
        f"{packed} bytes as records + {tables} bytes of decoding tables = {packed + tables} bytes"
        + (f" ({100.0 * (packed + tables) / plain:.1f}%)" if plain else ""),
        f"{len(result.words)} words, {len(result.values)} code symbols, "
        f"{result.qstr_refs} interned-string references",
    ]
    if elapsed is not None:
        lines.append(f"compressed in {elapsed:.2f} s")
    return lines


def render_records(result, ns, qstr_refs=None):
    texts = sorted(result.records)
    out = ["// Generated by tools/makemessages.py from the VL_ERROR_TEXT uses: do not edit.", "//"]
    out += ["// " + l for l in stats_lines(result)]
    out += ["#pragma once", "", "#include <array>", "#include <cstddef>", "#include <cstdint>",
            "#include <string_view>", "",
            ]
    if qstr_refs is not None:
        out += [f"#define VL_MESSAGES_QSTR_REFS {1 if qstr_refs else 0}", ""]
    out += [f"namespace {ns} {{", ""]
    for k, t in enumerate(texts):
        rec = result.records[t]
        out.append(f"inline constexpr compressed_string msg_{k} = {{{rec[0]}, {{{', '.join(str(b) for b in rec[1:])}}}}};")
    offsets = [0]
    for t in texts:
        offsets.append(offsets[-1] + len(t))
    out += ["", f"inline constexpr size_t message_count = {len(texts)};",
            "// The texts in byte order, back to back: looked up at compile time, read at run time",
            "// by tests only (so they are not part of the firmware image).",
            "inline constexpr char message_text_pool[] ="]
    out += [f"    {c_string(t)}" for t in texts] or ['    ""']
    out += ["    ;",
            f"inline constexpr std::array<uint32_t, {len(texts) + 1}> message_text_offsets{{{{",
            c_bytes(offsets), "}};",
            "struct message_text_table {",
            "    static constexpr size_t size() { return message_count; }",
            "    constexpr std::string_view operator[](size_t i) const {",
            "        return std::string_view(message_text_pool + message_text_offsets[i],",
            "                                message_text_offsets[i + 1] - message_text_offsets[i]);",
            "    }",
            "};",
            "inline constexpr message_text_table message_texts{};"]
    out += [f"inline constexpr std::array<vl_rom_error_text_t, {len(texts)}> message_records{{{{"]
    for k in range(len(texts)):
        out.append(f"    &msg_{k},")
    out += ["}};", "", f"}} // namespace {ns}", ""]
    return "\n".join(out)


def render_tables(result, ns, extra=""):
    words = b"".join(result.words)
    out = ["// Generated by tools/makemessages.py: the decoding tables of the compressed messages.",
           "#pragma once", "", "#include <cstdint>", "", f"namespace {ns} {{", "",
           f"inline constexpr uint8_t lengths[{MAX_CODE_BITS}] = {{{', '.join(map(str, result.lengths))}}};",
           f"inline constexpr uint8_t values[{max(1, len(result.values))}] = {{",
           c_bytes(result.values or [0]), "};",
           f"inline constexpr uint8_t wlencount[{len(result.wlencount)}] = {{{', '.join(map(str, result.wlencount))}}};",
           f"inline constexpr uint8_t words[{max(1, len(words))}] = {{", c_bytes(words or b"\0"), "};",
           f"inline constexpr size_t value_count = {len(result.values)};",
           f"inline constexpr size_t word_count = {len(result.words)};",
           f"inline constexpr size_t max_word_depth = {MAX_WORD_DEPTH};"]
    if extra:
        out += ["", extra]
    out += ["", f"}} // namespace {ns}", ""]
    return "\n".join(out)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return False
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)
    return True


def fingerprint(texts, qstrs):
    h = hashlib.sha256()
    with open(os.path.abspath(__file__), "rb") as f:
        h.update(f.read())  # a changed tool regenerates
    for t in sorted(texts):
        h.update(len(t).to_bytes(2, "little") + t)
    for q, i in sorted((qstrs or {}).items()):
        h.update(b"q" + i.to_bytes(2, "little") + len(q).to_bytes(2, "little") + q)
    return "input " + h.hexdigest()


def cached(outputs, stamp, fp):
    """True when every output exists and the stamp says they were made from this input.
    (The fingerprint is kept apart from the headers, so that a change of the tool alone
    rewrites no header whose content stays the same.)"""
    if not all(os.path.exists(p) for p in outputs):
        return False
    try:
        with open(stamp, encoding="utf-8") as f:
            return f.read().strip() == fp
    except OSError:
        return False


def verify(result, qstr_texts):
    for t, rec in result.records.items():
        got = decode(result, rec, qstr_texts)
        if got != t:
            raise AssertionError(f"record of {t!r} expands to {got!r}")


def read_list(path):
    with open(path, encoding="utf-8") as f:
        return [l.strip() for l in f.read().replace(";", "\n").splitlines() if l.strip()]


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=["firmware", "corpus", "stats"])
    ap.add_argument("--root", default=".", help="source tree root (firmware/stats)")
    ap.add_argument("--sources-file", help="file naming the sources to scan, one per line")
    ap.add_argument("--out-dir", help="directory for the firmware headers")
    ap.add_argument("--corpus", help="the file to scan (corpus mode)")
    ap.add_argument("--namespace", default="vl_message_corpus", help="namespace (corpus mode)")
    ap.add_argument("--output", help="the header to write (corpus mode)")
    ap.add_argument("--qstrs", help="py/qstrnames.txt: refer to interned strings by id")
    args = ap.parse_args(argv)
    try:
        qstrs = load_qstrs(args.qstrs) if args.qstrs else None
        if args.mode == "corpus":
            if not args.corpus or not args.output:
                ap.error("corpus mode needs --corpus and --output")
            texts = scan_files(os.path.dirname(os.path.abspath(args.corpus)), [os.path.basename(args.corpus)])
        else:
            if not args.sources_file:
                ap.error(f"{args.mode} mode needs --sources-file")
            cache = os.path.join(args.out_dir, "compressed_messages.scan.json") if args.out_dir else None
            texts = scan_files(args.root, read_list(args.sources_file), cache)
    except MessageError as e:
        print(e, file=sys.stderr)
        return 1
    fp = fingerprint(texts, qstrs)
    if args.mode == "firmware":
        if not args.out_dir:
            ap.error("firmware mode needs --out-dir")
        outputs = [os.path.join(args.out_dir, "compressed_messages.generated.h"),
                   os.path.join(args.out_dir, "compressed_messages_tables.generated.h")]
        stamp = os.path.join(args.out_dir, "compressed_messages.stamp")
        if cached(outputs, stamp, fp):
            return 0
    start = time.monotonic()
    result = compress(texts, qstrs)
    elapsed = time.monotonic() - start
    qtexts = None
    if args.qstrs:
        qtexts = {i: t for i, t in enumerate(qstr_table(args.qstrs)) if t is not None}
    verify(result, qtexts)
    if args.mode == "stats":
        print("\n".join(stats_lines(result, elapsed)))
        return 0
    if args.mode == "firmware":
        os.makedirs(args.out_dir, exist_ok=True)
        write_if_changed(outputs[0], render_records(result, "vl_message_detail", bool(qstrs)))
        write_if_changed(outputs[1], render_tables(result, "vl_message_table_data"))
        write_if_changed(stamp, fp + "\n")
        return 0
    # corpus: one header with everything, plus the interned-string texts referred to.
    extra = ""
    if result.qstr_ids:
        used = sorted(result.qstr_ids)
        extra = "\n".join(
            ["// The interned strings referred to, by id (tests decode without an interpreter).",
             f"inline constexpr std::array<std::string_view, {max(used) + 1}> qstr_texts{{{{"]
            + [f"    std::string_view({c_string(qtexts.get(i, b''))}, {len(qtexts.get(i, b''))}),"
               for i in range(max(used) + 1)] + ["}};"])
    text = render_records(result, args.namespace)
    text = text.replace("#pragma once\n", "#pragma once\n\n#include \"py/message.h\"\n", 1)
    text += "\n" + "\n".join(render_tables(result, args.namespace, extra).split("\n")[2:])
    write_if_changed(args.output, text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
