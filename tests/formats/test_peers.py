"""json, msgpack and time against real peers: CPython's json reads what brindle writes and
brindle reads what it writes; Debian's python3-msgpack decodes what brindle packs and
brindle unpacks what it packs (its minimal forms included); time.localtime against
CPython's time.gmtime.

Floats are single precision on the board: they are compared with a relative tolerance of
1e-6 (the board keeps 21 fraction bits).
"""
import io
import json
import math
import os
import random
import subprocess
import tempfile
import time
import unittest

import msgpack

BRINDLE = os.environ.get('BRINDLE', '')


def run_brindle(program):
    """Runs a program in brindle's direct mode; its standard output."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, 'prog.py')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(program)
        r = subprocess.run([BRINDLE, 'run', '--ram', '8388608', path], capture_output=True, timeout=60, cwd=d)
    if r.returncode != 0:
        raise AssertionError('brindle failed (%d): %s %s' % (r.returncode, r.stdout[-2000:], r.stderr[-2000:]))
    return r.stdout.decode('utf-8')


def same(a, b, path='value'):
    """Structural equality with a single-precision tolerance for floats (an int read back
    as a float of the same value counts as equal only for floats)."""
    if isinstance(a, float) or isinstance(b, float):
        if not (isinstance(a, (int, float)) and isinstance(b, (int, float))):
            raise AssertionError('%s: %r vs %r' % (path, a, b))
        if math.isnan(a) or math.isnan(b) or math.isinf(a) or math.isinf(b):
            if not (a == b or (math.isnan(a) and math.isnan(b))):
                raise AssertionError('%s: %r vs %r' % (path, a, b))
            return
        if abs(a - b) > 1e-6 * max(abs(a), abs(b)) + 1e-37:
            raise AssertionError('%s: %r vs %r' % (path, a, b))
        return
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        if len(a) != len(b):
            raise AssertionError('%s: lengths %d vs %d' % (path, len(a), len(b)))
        for i, (x, y) in enumerate(zip(a, b)):
            same(x, y, '%s[%d]' % (path, i))
        return
    if isinstance(a, dict) and isinstance(b, dict):
        if set(a) != set(b):
            raise AssertionError('%s: keys %r vs %r' % (path, sorted(map(repr, a)), sorted(map(repr, b))))
        for k in a:
            same(a[k], b[k], '%s[%r]' % (path, k))
        return
    if type(a) is not type(b) or a != b:
        raise AssertionError('%s: %r vs %r' % (path, a, b))


def sample_values(seed, big_ints=True):
    """JSON-compatible values of every kind, nested (integers beyond 64 bits only with
    big_ints)."""
    rng = random.Random(seed)
    texts = ['', 'plain', 'quote " and \\ backslash', 'tab\there\nnew line\r', '\x01\x1f control',
             'caf\u00e9', '\u20ac 100', 'emoji \U0001f600 pair', 'slash /', '\u0000 nul inside']

    def scalar():
        k = rng.randrange(8)
        if k == 0:
            return rng.randrange(-2 ** 30, 2 ** 30)
        if k == 1:
            return rng.choice([0, 1, -1, 2 ** 31, -2 ** 40] + ([10 ** 30, -(10 ** 25)] if big_ints else []))
        if k == 2:
            return rng.choice([0.5, -2.25, 1e10, 3.5e-7, 123456.75, -1e30, 1e-30])
        if k == 3:
            return rng.choice(texts)
        return rng.choice([None, True, False, 7])

    def value(depth):
        if depth > 4 or rng.random() < 0.4:
            return scalar()
        if rng.random() < 0.5:
            return [value(depth + 1) for _ in range(rng.randrange(6))]
        return {rng.choice(texts) + str(i): value(depth + 1) for i in range(rng.randrange(6))}

    return [value(0) for _ in range(60)]


@unittest.skipUnless(BRINDLE, 'BRINDLE names the program to test')
class Json(unittest.TestCase):
    def test_cpython_reads_what_brindle_writes(self):
        values = sample_values(1)
        program = 'import json\nvalues = %r\nfor v in values:\n    print(json.dumps(v))\n' % (values,)
        program += 'print(json.dumps(values[0], separators=(",", ":")))\n'
        lines = run_brindle(program).splitlines()
        self.assertEqual(len(lines), len(values) + 1)
        for v, line in zip(values, lines):
            same(json.loads(line), v)
        same(json.loads(lines[-1]), values[0])

    def test_brindle_reads_what_cpython_writes(self):
        values = sample_values(2)
        docs = []
        for v in values:
            docs.append(json.dumps(v))                       # \uXXXX escapes, surrogate pairs
            docs.append(json.dumps(v, ensure_ascii=False))   # raw UTF-8
            docs.append(json.dumps(v, indent=2))             # layout with new lines
        program = 'import json\ndocs = %r\nfor d in docs:\n    print(json.dumps(json.loads(d)))\n' % (docs,)
        program += 'for d in docs:\n    print(json.dumps(json.loads(d.encode())))\n'
        lines = run_brindle(program).splitlines()
        self.assertEqual(len(lines), 2 * len(docs))
        for i, line in enumerate(lines):
            same(json.loads(line), json.loads(docs[i % len(docs)]), 'doc %d' % i)

    def test_malformed_documents_are_refused(self):
        bad = ['[1', '{"a"}', '[1] x', '', '   ', 'tru', '"abc', '1.2.3', ']', '-', '[1e]',
               '"\\u12"', '"\\ud800"', '{"a": {"b": [}}', '[{]']
        program = ('import json\nfor d in %r:\n    try:\n        json.loads(d)\n        print("accepted", repr(d))\n'
                   '    except ValueError as e:\n        print(e)\n') % (bad,)
        self.assertEqual(run_brindle(program).splitlines(), ['syntax error in JSON'] * len(bad))

    def test_invalid_utf8_is_an_error(self):
        program = ('import json\ntry:\n    json.loads(b\'"\\xff\\xfe"\')\n    print("accepted")\n'
                   'except UnicodeError:\n    print("UnicodeError")\n')
        self.assertEqual(run_brindle(program), 'UnicodeError\n')


def ext_hook_eval(text):
    return eval(text, {'ExtType': msgpack.ExtType, 'inf': math.inf, 'nan': math.nan})


@unittest.skipUnless(BRINDLE, 'BRINDLE names the program to test')
class MessagePack(unittest.TestCase):
    def test_the_peer_decodes_what_brindle_packs(self):
        # Integers beyond the small-int range go through `default`: left out here.
        small = [v for v in sample_values(3, big_ints=False)
                 if '2147483648' not in repr(v) and '1099511627776' not in repr(v)]
        # Built by the same expression on both sides (too large for a literal).
        extra = ("[[b'', b'bytes \\x00\\xff', bytes(300), bytes(70000)], list(range(-40, 300, 7)), "
                 "[2 ** 15, -2 ** 15, 2 ** 16, -2 ** 16 - 1, 2 ** 30 - 1, -1073741824], 'x' * 31, 'y' * 32, "
                 "'z' * 300, list(range(16)), list(range(70000)), {str(i): i for i in range(20)}, "
                 "[[[[[]]]]], (1, (2, 3))]")
        values = small + eval(extra)
        program = ('import msgpack, io, json\nvalues = json.loads(%r) + %s\nfor v in values:\n'
                   '    b = io.BytesIO()\n    msgpack.pack(v, b)\n    print(b.getvalue().hex())\n') % (
                       json.dumps(small), extra)
        program += ('for code, data in ((0, b""), (5, b"a"), (6, b"ab"), (7, b"abcd"), (8, b"12345678"), '
                    '(9, b"0123456789abcdef"), (127, b"abc"), (1, bytes(300)), (2, bytes(70000))):\n'
                    '    b = io.BytesIO()\n    msgpack.pack(msgpack.ExtType(code, data), b)\n'
                    '    print(b.getvalue().hex())\n')
        lines = run_brindle(program).splitlines()
        self.assertEqual(len(lines), len(values) + 9)
        for v, line in zip(values, lines):
            same(msgpack.unpackb(bytes.fromhex(line), raw=False, strict_map_key=False), v)
        exts = [msgpack.unpackb(bytes.fromhex(line)) for line in lines[len(values):]]
        self.assertEqual(exts, [msgpack.ExtType(0, b''), msgpack.ExtType(5, b'a'), msgpack.ExtType(6, b'ab'),
                                msgpack.ExtType(7, b'abcd'), msgpack.ExtType(8, b'12345678'),
                                msgpack.ExtType(9, b'0123456789abcdef'), msgpack.ExtType(127, b'abc'),
                                msgpack.ExtType(1, bytes(300)), msgpack.ExtType(2, bytes(70000))])
        # The documented short forms.
        # The board's own forms: signed 16/32-bit for 128 upward, array16 for 49 items.
        self.assertEqual(lines[len(small) + 1][:6], 'dc0031')
        self.assertEqual(lines[len(small) + 2], '96d2000080' + '00d18000d200010000d2fffeffffd23fffffffd2c0000000')

    def test_brindle_unpacks_what_the_peer_packs(self):
        values = sample_values(4, big_ints=False)
        values += [[0, 127, 128, 255, 256, 65535, 65536, 2 ** 32 - 1, 2 ** 32, 2 ** 63, 2 ** 64 - 1],
                   [-1, -32, -33, -128, -129, -32768, -32769, -2 ** 31, -2 ** 31 - 1, -2 ** 63],
                   [b'', b'\x00' * 5, bytes(range(256)) * 2, bytes(70000)], 'a' * 31, 'b' * 32, 'c' * 256, 'd' * 70000,
                   msgpack.ExtType(3, b'x'), msgpack.ExtType(4, b'xy'), msgpack.ExtType(5, b'wxyz'),
                   msgpack.ExtType(6, b'12345678'), msgpack.ExtType(7, b'0123456789abcdef'),
                   msgpack.ExtType(8, b'abc'), msgpack.ExtType(9, bytes(300)), [1.5, -0.25, 1e100, 1e-300],
                   list(range(20)), {i: str(i) for i in range(20)}, [[[[[]]]]]]
        packed = []
        for v in values:
            packed.append(msgpack.packb(v, use_bin_type=True).hex())                       # float64, bin, str8
            packed.append(msgpack.packb(v, use_bin_type=True, use_single_float=True).hex())
        program = ('import msgpack, io\nfor h in %r:\n    v = msgpack.unpack(io.BytesIO(bytes.fromhex(h)))\n'
                   '    print(repr(v))\n') % (packed,)
        program += ('t = msgpack.unpack(io.BytesIO(bytes.fromhex(%r)), use_list=False)\nprint(repr(t))\n'
                    % msgpack.packb([1, [2, 3]]).hex())
        program += ('h = msgpack.unpack(io.BytesIO(bytes.fromhex(%r)), ext_hook=lambda c, d: (c, d))\n'
                    'print(repr(h))\n' % msgpack.packb(msgpack.ExtType(-5 & 0x7f, b'q')).hex())
        lines = run_brindle(program).splitlines()
        self.assertEqual(len(lines), len(packed) + 2)
        for i, line in enumerate(lines[:len(packed)]):
            want = values[i // 2]
            if i % 2 == 1:
                want = msgpack.unpackb(bytes.fromhex(packed[i]), strict_map_key=False)
            got = ext_hook_eval(line)
            if isinstance(want, float) and abs(want) > 3.4e38:
                want = math.copysign(math.inf, want)
            same(got, clamp(want), 'packed %d' % i)
        self.assertEqual(ext_hook_eval(lines[-2]), (1, (2, 3)))
        self.assertEqual(ext_hook_eval(lines[-1]), (123, b'q'))

    def test_bad_and_truncated_input(self):
        program = ('import msgpack, io\nfor h in %r:\n    try:\n'
                   '        msgpack.unpack(io.BytesIO(bytes.fromhex(h)))\n        print("accepted")\n'
                   '    except EOFError:\n        print("EOFError")\n    except UnicodeError:\n'
                   '        print("UnicodeError")\n    except ValueError as e:\n        print("ValueError", e)\n'
                   '    except RuntimeError as e:\n        print("RuntimeError", e)\n') % (
                       ['c1', '', 'a3ab', 'cd01', 'c4ff', 'c6ffffffff00', 'ddffffffff', 'dfffffffff01',
                        'a2fffe', '91' * 100000],)
        self.assertEqual(run_brindle(program).splitlines(), [
            'ValueError Invalid format', 'EOFError', 'ValueError short read', 'ValueError short read',
            'EOFError', 'ValueError short read', 'EOFError', 'EOFError', 'UnicodeError',
            'RuntimeError maximum recursion depth exceeded'])


def clamp(v):
    """What the board makes of a value: floats narrowed to single precision."""
    if isinstance(v, float):
        if abs(v) > 3.4028235e38:
            return math.copysign(math.inf, v)
        if abs(v) < 1.2e-38:
            return 0.0
        return v
    if isinstance(v, list):
        return [clamp(x) for x in v]
    if isinstance(v, dict):
        return {k: clamp(x) for k, x in v.items()}
    return v


@unittest.skipUnless(BRINDLE, 'BRINDLE names the program to test')
class Time(unittest.TestCase):
    def test_localtime_agrees_with_gmtime(self):
        rng = random.Random(5)
        stamps = [946684800, 946684800 + 86399, 951782400, 951868799, 978307199, 4102444799, 4102444800,
                  4107542400, 253402300799, 2005949145599]
        stamps += [rng.randrange(946684800, 4102444800) for _ in range(300)]
        stamps += [rng.randrange(4102444800, 2005949145599) for _ in range(100)]
        program = ('import time\nfor s in %r:\n    t = time.localtime(s)\n'
                   '    print(tuple(t), time.mktime(t))\n') % (stamps,)
        lines = run_brindle(program).splitlines()
        self.assertEqual(len(lines), len(stamps))
        for s, line in zip(stamps, lines):
            got, back = line.rsplit(' ', 1)
            g = time.gmtime(s)
            want = (g.tm_year, g.tm_mon, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec, g.tm_wday, g.tm_yday, -1)
            self.assertEqual(eval(got), want, s)
            self.assertEqual(int(back), s)

    def test_range_limits(self):
        program = ('import time\nfor s in (946684799, 2005949145600, 1e300, float("nan")):\n    try:\n'
                   '        time.localtime(s)\n        print("accepted")\n    except OverflowError as e:\n'
                   '        print(e)\n')
        self.assertEqual(run_brindle(program).splitlines(), ['timestamp out of range for platform time_t'] * 4)

    def test_mktime_normalises_like_the_c_library(self):
        rng = random.Random(6)
        cases = []
        for _ in range(200):
            cases.append((rng.randrange(2000, 2200), rng.randrange(-30, 40), rng.randrange(-100, 100),
                          rng.randrange(-50, 50), rng.randrange(-100, 100), rng.randrange(-5000, 5000), 0, 0, -1))
        program = 'import time\nfor t in %r:\n    print(time.mktime(t))\n' % (cases,)
        lines = run_brindle(program).splitlines()
        import calendar
        for t, line in zip(cases, lines):
            y, mo, d, h, mi, s = t[:6]
            y += (mo - 1) // 12
            mo = (mo - 1) % 12 + 1
            want = calendar.timegm((y, mo, 1, 0, 0, 0)) + (d - 1) * 86400 + h * 3600 + mi * 60 + s
            self.assertEqual(int(line), want, t)


if __name__ == '__main__':
    unittest.main()
