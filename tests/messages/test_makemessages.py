"""Tests of tools/makemessages.py: finding message texts in sources, the limits of the
record format, and the compressor's output expanded by a decoder that follows the
firmware's algorithm step by step."""

import os
import random
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, HERE)

import makemessages as mm  # noqa: E402
import synthetic  # noqa: E402

QSTRNAMES = os.path.join(ROOT, "py", "qstrnames.txt")


def texts_of(src, path="f.cpp"):
    return [t for _, t in mm.extract(path, src)]


class ExtractTests(unittest.TestCase):
    def test_uses_found_with_the_compilers_reading_of_the_literal(self):
        cases = [
            ('x = VL_ERROR_TEXT("plain");', [b"plain"]),
            ('VL_ERROR_TEXT("joined " "from" " three")', [b"joined from three"]),
            ('VL_ERROR_TEXT(\n  "over"\n  " lines"\n)', [b"over lines"]),
            (r'VL_ERROR_TEXT("\n\t\r\a\b\f\v\\\"\'\?\e")', [b"\n\t\r\a\b\f\v\\\"'?\x1b"]),
            (r'VL_ERROR_TEXT("\101\0601\1234")', [b"A01S4"]),
            (r'VL_ERROR_TEXT("\x41\x4a\x4B!")', [b"AJK!"]),
            (r'VL_ERROR_TEXT("\u00e9\U000000FF")', ["\u00e9\u00ff".encode()]),
            ('VL_ERROR_TEXT("déjà")', ["déjà".encode()]),
            ('VL_ERROR_TEXT(R"(raw "quoted" \\n)")', [b'raw "quoted" \\n']),
            ('VL_ERROR_TEXT(R"ab(x)" y)ab")', [b'x)" y']),
            ('VL_ERROR_TEXT("spl\\\nice")', [b"splice"]),
            ('VL_ERROR_TEXT("")', [b""]),
            ('a(VL_ERROR_TEXT("one"), VL_ERROR_TEXT("two"))', [b"one", b"two"]),
            ('VL_ERROR_TEXT /* gap */ ( "gap" )', [b"gap"]),
        ]
        for src, want in cases:
            with self.subTest(src=src):
                self.assertEqual(texts_of(src), want)

    def test_what_is_not_a_use(self):
        src = "\n".join([
            '// VL_ERROR_TEXT("line comment")',
            '/* VL_ERROR_TEXT("block comment") */',
            '// a comment continued \\',
            'VL_ERROR_TEXT("still the comment")',
            '#define VL_ERROR_TEXT(s) (pick(s))',
            '#ifdef VL_ERROR_TEXT',
            '#undef VL_ERROR_TEXT',
            '#if defined(VL_ERROR_TEXT)',
            '#endif',
            'const char *s = "VL_ERROR_TEXT(\\"in a string\\")";',
            "char q = '\"'; int n = 1'000'000; double d = 1e+5'0;",
            'int MY_VL_ERROR_TEXT(int); int VL_ERROR_TEXT_x = 1;',
            'auto p = &VL_ERROR_TEXT;',
        ])
        self.assertEqual(texts_of(src), [])

    def test_malformed_literals_outside_messages_are_skipped(self):
        src = "\n".join([
            "#error can't build this",
            "#if 0",
            "  don't \"unterminated \\q",
            "#endif",
            'const char *bad = "\\q";',
            'VL_ERROR_TEXT("after them")',
        ])
        self.assertEqual(mm.extract("f.cpp", src), [(6, b"after them")])

    def test_a_use_inside_another_macro_counts(self):
        self.assertEqual(texts_of('#define MSG VL_ERROR_TEXT("from a macro")\n'), [b"from a macro"])

    def test_line_numbers_follow_comments_splices_and_raw_strings(self):
        src = ('/*\n\n*/ a\n'          # lines 1-3
               'R"(\n\n)";\n'          # raw string over lines 4-6
               '"x\\\ny";\n'           # a splice: lines 7-8
               '\n VL_ERROR_TEXT("here")\n')  # line 10
        self.assertEqual(mm.extract("f.cpp", src), [(10, b"here")])

    def test_bad_uses_fail_with_file_and_line(self):
        cases = [
            ('\n\nVL_ERROR_TEXT(name)', 3, "must be a string literal"),
            ('VL_ERROR_TEXT("a" MACRO "b")', 1, "must be a string literal"),
            ('VL_ERROR_TEXT()', 1, "must be a string literal"),
            ('VL_ERROR_TEXT("a", "b")', 1, "must be a string literal"),
            ('VL_ERROR_TEXT(u8"text")', 1, "plain string literal"),
            ('VL_ERROR_TEXT(L"text")', 1, "plain string literal"),
            ('\nVL_ERROR_TEXT("unterminated)\n', 2, "unterminated string"),
            ('VL_ERROR_TEXT("\\q")', 1, "unknown escape"),
            ('VL_ERROR_TEXT("\\x100")', 1, "out of range"),
            ('VL_ERROR_TEXT("\\400")', 1, "out of range"),
            ('VL_ERROR_TEXT("\\u12")', 1, "universal character"),
            ('VL_ERROR_TEXT("\\ud800")', 1, "universal character"),
            ('/* never closed', 1, "unterminated comment"),
        ]
        for src, line, what in cases:
            with self.subTest(src=src):
                with self.assertRaises(mm.MessageError) as cm:
                    mm.extract("dir/f.cpp", src)
                self.assertIn(f"dir/f.cpp:{line}: error:", str(cm.exception))
                self.assertIn(what, str(cm.exception))

    def test_texts_that_cannot_be_stored(self):
        bad = [
            (b"x" * 256, "at most 255 bytes"),
            (b"\x01", "U+0001"),
            (b"a\x00b", "U+0000"),
            ("\u0080".encode(), "U+0080"),
            ("\u00b0C".encode(), "U+00B0"),
            ("\u00d3".encode(), "U+00D3"),
            ("\u0100".encode(), "U+0100"),
            ("\u20ac".encode(), "U+20AC"),
            (b"\xe9", "not valid UTF-8"),
        ]
        for text, what in bad:
            with self.subTest(text=text):
                with self.assertRaises(mm.MessageError) as cm:
                    mm.check_text("f.cpp", 7, text)
                self.assertIn("f.cpp:7: error:", str(cm.exception))
                self.assertIn(what, str(cm.exception))
        good = [b"", b"x" * 255, b"\x02\x7f", "\u00d4\u00ff".encode(), ("\u00e9" * 127).encode()]
        for text in good:
            with self.subTest(text=text):
                mm.check_text("f.cpp", 1, text)


class CodeTests(unittest.TestCase):
    def test_code_lengths_respect_the_limits_and_form_a_prefix_code(self):
        rng = random.Random(5)
        fib = [1, 1]
        while len(fib) < 40:
            fib.append(fib[-1] + fib[-2])
        cases = {
            "one symbol": {65: 10},
            "two symbols": {65: 1, 66: 1000},
            "one dominant": {65: 10**6, 66: 1, 67: 1, 68: 1},
            "Fibonacci weights (unlimited depth 39)": {i + 2: w for i, w in enumerate(fib)},
            "255 symbols": {s: rng.randint(1, 10**5) for s in range(1, 256)},
            "equal weights": {s: 1 for s in range(2, 200)},
        }
        for what, freqs in cases.items():
            with self.subTest(what):
                lengths = mm.limited_code_lengths(freqs)
                self.assertEqual(set(lengths), set(freqs))
                self.assertTrue(all(2 <= l <= 13 for l in lengths.values()), lengths)
                self.assertLessEqual(sum(2.0 ** -l for l in lengths.values()), 1.0)

    def test_code_is_optimal_when_the_limit_does_not_bind(self):
        import heapq
        freqs = {s: (s * 7919) % 1000 + 1 for s in range(2, 60)}
        # Plain Huffman cost.
        heap = list(freqs.values())
        heapq.heapify(heap)
        cost = 0
        while len(heap) > 1:
            a, b = heapq.heappop(heap), heapq.heappop(heap)
            cost += a + b
            heapq.heappush(heap, a + b)
        lengths = mm.limited_code_lengths(freqs)
        self.assertEqual(sum(freqs[s] * lengths[s] for s in freqs), cost)

    def test_canonical_codes_match_the_length_counts(self):
        lengths = {65: 2, 66: 2, 67: 3, 68: 5, 69: 5, 70: 13}
        order, codes = mm.canonical_codes(lengths)
        self.assertEqual(order, [65, 66, 67, 68, 69, 70])
        self.assertEqual([codes[s] for s in order],
                         [(0, 2), (1, 2), (4, 3), (20, 5), (21, 5), (22 << 8, 13)])


class CompressTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.qstrs = mm.load_qstrs(QSTRNAMES)
        cls.qtexts = {i: t for i, t in enumerate(mm.qstr_table(QSTRNAMES)) if t is not None}

    def check(self, texts, qstrs=None):
        result = mm.compress(texts, qstrs)
        self.assertEqual(sorted(result.records), sorted(set(texts)))
        for t, rec in result.records.items():
            self.assertEqual(rec[0], len(t))
            self.assertEqual(mm.decode(result, rec, self.qtexts), t)
        # The format's limits.
        self.assertEqual(result.lengths[0], 0)
        self.assertEqual(sum(result.lengths), len(result.values))
        self.assertEqual(len(set(result.values)), len(result.values))
        self.assertLessEqual(len(result.words), 84)
        self.assertEqual([len(w) for w in result.words], sorted(len(w) for w in result.words))
        for j, n in enumerate(result.wlencount):
            self.assertEqual(n, sum(1 for w in result.words if len(w) == j + 2))
        for w in result.words:
            self.assertTrue(2 <= len(w) <= 11, w)
            self.assertNotIn(1, w, "an interned-string marker cannot be inside a word")
            self.assertTrue(all(b < 128 + len(result.words) or b >= 212 for b in w))
        self.assertLessEqual(self.depth(result), mm.MAX_WORD_DEPTH)
        return result

    @staticmethod
    def depth(result):
        memo = {}

        def d(k):
            if k not in memo:
                memo[k] = 1 + max((d(b - 128) for b in result.words[k] if 128 <= b < 212), default=0)
            return memo[k]
        return max((d(k) for k in range(len(result.words))), default=0)

    def test_edge_cases_round_trip(self):
        cases = {
            "no messages": [],
            "only the empty text": [b""],
            "one character": [b"x"],
            "one repeated character": [b"a" * 255],
            "every storable character": [bytes(range(2, 128)),
                                         "".join(chr(c) for c in range(0xD4, 0x100)).encode()],
            "texts that differ in one byte": [b"abc%d", b"abc%s", b"abd%d"],
        }
        for what, texts in cases.items():
            with self.subTest(what):
                self.check(texts)
                self.check(texts, self.qstrs)

    def test_a_text_that_is_one_interned_string_is_one_reference(self):
        for name in (b"__init__", b"object"):
            with self.subTest(name=name):
                result = self.check([name, b"some other text"], self.qstrs)
                self.assertEqual(result.qstr_ids, {self.qstrs[name]})
                bits = result.code_bits[mm.QSTR_SYMBOL] + 11
                self.assertEqual(len(result.records[name]), 1 + (bits + 7) // 8)

    def test_interned_strings_only_as_whole_tokens(self):
        result = self.check([b"objects and subobject"], self.qstrs)
        self.assertEqual(result.qstr_refs, 0)
        result = self.check([b"an object, object."], self.qstrs)
        self.assertEqual(result.qstr_refs, 2)

    def test_repeated_phrases_make_nested_words(self):
        texts = [f"{n} must be a multiple of %d".encode() for n in
                 ("length", "width", "height", "stride", "offset", "size", "%q")]
        texts += [f"%q must be {x}".encode() for x in ("%d-%d", ">= %d", "<= %d", "of type %q")]
        result = self.check(texts)
        self.assertGreaterEqual(self.depth(result), 2)
        plain = sum(len(t) + 1 for t in texts)
        self.assertLess(result.record_bytes() + result.table_bytes(), plain)

    def test_output_does_not_depend_on_input_order(self):
        texts = synthetic.corpus(200, seed=3)
        a = mm.compress(texts, self.qstrs)
        b = mm.compress(list(reversed(texts)), self.qstrs)
        self.assertEqual(a.records, b.records)
        self.assertEqual((a.words, a.values, a.lengths), (b.words, b.values, b.lengths))

    def test_firmware_scale_corpus(self):
        texts = synthetic.corpus(1500)
        for qstrs in (None, self.qstrs):
            with self.subTest(qstrs=qstrs is not None):
                start = time.monotonic()
                result = self.check(texts, qstrs)
                elapsed = time.monotonic() - start
                self.assertEqual(len(result.records), 1500)
                self.assertEqual(len(result.words), 84)
                # Build-time budget: the tool runs whenever a message changes.
                self.assertLess(elapsed, 20.0)
                self.assertLess(result.record_bytes() + result.table_bytes(), result.plain_bytes() // 2)
                self.assertLessEqual(max(result.code_bits.values()), 13)


class CommandTests(unittest.TestCase):
    def run_tool(self, *args):
        return subprocess.run([sys.executable, os.path.join(ROOT, "tools", "makemessages.py"), *args],
                              capture_output=True, text=True)

    def test_firmware_mode_writes_only_when_the_texts_change(self):
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "src")
            out = os.path.join(d, "genhdr")
            os.makedirs(os.path.join(src, "py"))
            a = os.path.join(src, "py", "a.cpp")
            with open(a, "w") as f:
                f.write('void f() { g(VL_ERROR_TEXT("first message")); }\n')
            with open(os.path.join(src, "main.cpp"), "w") as f:
                f.write('int x = 0;\n')
            lst = os.path.join(d, "list.txt")
            with open(lst, "w") as f:
                f.write("py/a.cpp\nmain.cpp\n")
            args = ["firmware", "--root", src, "--sources-file", lst, "--out-dir", out, "--qstrs", QSTRNAMES]
            r = self.run_tool(*args)
            self.assertEqual(r.returncode, 0, r.stderr)
            headers = [os.path.join(out, n) for n in
                       ("compressed_messages.generated.h", "compressed_messages_tables.generated.h")]
            with open(headers[0]) as f:
                self.assertIn('    "first message"\n', f.read())
            past = time.time() - 100
            for h in headers:
                os.utime(h, (past, past))
            # An edit that keeps the texts: nothing is rewritten.
            with open(a, "a") as f:
                f.write("// an edit\n")
            self.assertEqual(self.run_tool(*args).returncode, 0)
            self.assertTrue(all(abs(os.path.getmtime(h) - past) < 1 for h in headers))
            # A changed text: both are rewritten.
            with open(a, "w") as f:
                f.write('void f() { g(VL_ERROR_TEXT("second message")); }\n')
            self.assertEqual(self.run_tool(*args).returncode, 0)
            self.assertTrue(all(os.path.getmtime(h) > past + 50 for h in headers))
            with open(headers[0]) as f:
                body = f.read()
            self.assertIn('"second message"', body)
            self.assertNotIn('"first message"', body)
            # A text that cannot be stored fails with its place.
            with open(a, "w") as f:
                f.write('\n\nvoid f() { g(VL_ERROR_TEXT("100\u00b0C")); }\n')
            for _ in range(2):  # and again: a failing file is never taken from the cache
                r = self.run_tool(*args)
                self.assertEqual(r.returncode, 1)
                self.assertIn("py/a.cpp:3: error:", r.stderr)
                self.assertIn("U+00B0", r.stderr)
            # Same size and contents as the cached version but for one byte: read again.
            with open(a, "w") as f:
                f.write('void f() { g(VL_ERROR_TEXT("second massage")); }\n')
            self.assertEqual(self.run_tool(*args).returncode, 0)
            with open(headers[0]) as f:
                self.assertIn('"second massage"', f.read())

    def test_stats_mode_reports_sizes(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "a.cpp"), "w") as f:
                f.write('VL_ERROR_TEXT("abc abc abc") VL_ERROR_TEXT("abc")\n')
            lst = os.path.join(d, "list.txt")
            with open(lst, "w") as f:
                f.write("a.cpp\n")
            r = self.run_tool("stats", "--root", d, "--sources-file", lst)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("2 distinct messages: 16 bytes as NUL-terminated texts", r.stdout)


if __name__ == "__main__":
    unittest.main()
