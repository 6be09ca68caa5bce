#!/usr/bin/python3
"""Writes test vectors for the arbitrary-precision integers, computed by CPython.

Run by the build (tests/unit/lists/ints.cmake) with /usr/bin/python3 -X int_max_str_digits=0;
the output (one file per operation) goes to a directory in the build tree. The operands are deterministic (fixed seed): values
around the 2^15, 2^16, 2^30, 2^31, 2^32 and 2^64 boundaries, digit patterns that stress
the division's quotient estimate, and random values of up to a few thousand bits
(hundreds of decimal digits).

Line formats (numbers in hexadecimal with an optional '-'):
  add|sub|mul|and|or|xor A B R
  divmod A B Q R              floored quotient and remainder
  pow A N R                   N decimal, non-negative
  shl|shr A N R               N decimal
  not|neg|abs A R
  cmp A B C                   C is -1, 0 or 1
  str A BASE COMMA TEXT       COMMA is '-' for none; the text as CPython formats it
  parse BASE TEXT A           TEXT may hold '_' separators
  hash A H                    H: the low 32 bits of |A|, negated for a negative A (hex)
  asint A OK V                OK 1 when |A| < 2^31, V the value (decimal) or 0
  bytes A LEN BE HEX          the low LEN bytes of A's two's complement
  frombytes BE HEX A          the unsigned value of the bytes
  tofloat A BITS              the value accumulated in single precision, 16 bits at a time
  fromfloat BITS A            the integer part of the float with bit pattern BITS
  bitlen A N
"""

import os
import random
import struct
import sys

SEED = 20261220


def h(v):
    return ('-' if v < 0 else '') + format(abs(v), 'x')


def floordiv(a, b):
    return a // b, a % b


def digits36(v, base, upper=False):
    if v == 0:
        return '0'
    chars = '0123456789abcdefghijklmnopqrstuvwxyz'
    if upper:
        chars = chars.upper()
    out = []
    n = abs(v)
    while n:
        n, r = divmod(n, base)
        out.append(chars[r])
    return ''.join(reversed(out))


def with_sep(digits, group, comma):
    out = []
    for i, c in enumerate(reversed(digits)):
        if i and i % group == 0:
            out.append(comma)
        out.append(c)
    return ''.join(reversed(out))


def f32_round_int(n):
    """Round a non-negative integer to the nearest float32 (ties to even); inf beyond."""
    if n == 0:
        return 0.0
    bl = n.bit_length()
    if bl <= 24:
        m, e = n, 0
    else:
        shift = bl - 24
        m, r = divmod(n, 1 << shift)
        half = 1 << (shift - 1)
        if r > half or (r == half and (m & 1)):
            m += 1
        if m == 1 << 24:
            m >>= 1
            shift += 1
        e = shift
    if m.bit_length() + e > 128:
        return float('inf')
    return float(m) * (2.0 ** e)


def f32_bits(x):
    return struct.unpack('<I', struct.pack('<f', x))[0]


def as_float_model(v):
    """mpz_as_float: val = val * 65536 + digit from the top, in single precision."""
    a = abs(v)
    digs = []
    while a:
        digs.append(a & 0xffff)
        a >>= 16
    val = 0.0
    for d in reversed(digs):
        if val == float('inf'):
            break
        # val * 65536 is exact (or overflows); the sum is rounded once.
        prod = val * 65536.0
        if prod >= 2.0 ** 128:
            val = float('inf')
            break
        val = f32_round_int(int(prod) + d)
    if v < 0:
        val = -val
    return f32_bits(val)


def main():
    out_dir = sys.argv[1]
    rng = random.Random(SEED)

    def rand_bits(nbits):
        if nbits <= 0:
            return 0
        return rng.getrandbits(nbits) | (1 << (nbits - 1))

    def pattern(ndig):
        vals = [0, 1, 0x7fff, 0x8000, 0xfffe, 0xffff, rng.getrandbits(16)]
        v = 0
        for i in range(ndig):
            v |= rng.choice(vals) << (16 * i)
        v |= rng.choice([0x8000, 0xffff, 1, 0x7fff]) << (16 * ndig)
        return v

    pool = [0, 1, -1, 2, -2, 3, 10, -10]
    for k in (15, 16, 30, 31, 32, 64):
        for d in (-3, -2, -1, 0, 1, 2, 3):
            pool.append((1 << k) + d)
            pool.append(-((1 << k) + d))
    pool += [(1 << 128) - 1, -(1 << 128), (1 << 48) - 1, 1 << 80]
    randoms = []
    for _ in range(120):
        nbits = rng.choice([8, 17, 31, 33, 48, 63, 65, 96, 130, 200, 400, 700, 1000, 1500, 2200])
        v = rand_bits(rng.randint(max(1, nbits - 8), nbits))
        randoms.append(-v if rng.random() < 0.4 else v)
    patterns = []
    for _ in range(60):
        v = pattern(rng.randint(1, 40))
        patterns.append(-v if rng.random() < 0.3 else v)
    values = pool + randoms + patterns

    lines = []

    def binops(a, b):
        lines.append('add %s %s %s' % (h(a), h(b), h(a + b)))
        lines.append('sub %s %s %s' % (h(a), h(b), h(a - b)))
        lines.append('mul %s %s %s' % (h(a), h(b), h(a * b)))
        lines.append('and %s %s %s' % (h(a), h(b), h(a & b)))
        lines.append('or %s %s %s' % (h(a), h(b), h(a | b)))
        lines.append('xor %s %s %s' % (h(a), h(b), h(a ^ b)))
        lines.append('cmp %s %s %d' % (h(a), h(b), (a > b) - (a < b)))
        if b != 0:
            q, r = floordiv(a, b)
            lines.append('divmod %s %s %s %s' % (h(a), h(b), h(q), h(r)))

    # Every pair of the boundary pool, and random pairs over all values.
    for a in pool:
        for b in pool:
            binops(a, b)
    for _ in range(6000):
        binops(rng.choice(values), rng.choice(values))
    # Division with divisors built to need estimate corrections: a = b * q + r.
    for _ in range(2500):
        b = pattern(rng.randint(1, 12))
        q = pattern(rng.randint(0, 12))
        r = rng.randrange(b)
        a = b * q + r
        if rng.random() < 0.25:
            a = -a
        if rng.random() < 0.25:
            b = -b
        binops(a, b)
    # The same on 32-bit limbs (pairs of digits), where division and multiplication work:
    # limbs at the edges of the estimate and carry, from a generator of their own.
    lrng = random.Random(SEED + 1)

    def limb_pattern(nlimbs):
        vals = [0, 1, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff, 0xffff0000, 0x0000ffff]
        v = 0
        for i in range(nlimbs):
            v |= (lrng.choice(vals) if lrng.random() < 0.7 else lrng.getrandbits(32)) << (32 * i)
        v |= lrng.choice([0x80000000, 0xffffffff, 1, 0x7fffffff, 0x8000, 0xffff]) << (32 * nlimbs)
        return v

    for _ in range(1500):
        b = limb_pattern(lrng.randint(0, 8))
        q = limb_pattern(lrng.randint(0, 8))
        r = lrng.randrange(b)
        a = b * q + r
        if lrng.random() < 0.25:
            a = -a
        if lrng.random() < 0.25:
            b = -b
        binops(a, b)
    # Equal magnitudes and near multiples.
    for v in randoms[:40]:
        binops(v, -v)
        binops(v, v)
        binops(v * 3, v)
        binops(v * 3 - 1, v)

    for a in values:
        lines.append('not %s %s' % (h(a), h(~a)))
        lines.append('neg %s %s' % (h(a), h(-a)))
        lines.append('abs %s %s' % (h(a), h(abs(a))))
        lines.append('bitlen %s %d' % (h(a), a.bit_length()))
        mag32 = abs(a) & 0xffffffff
        hv = (-mag32) & 0xffffffff if a < 0 else mag32
        lines.append('hash %s %x' % (h(a), hv))
        ok = abs(a) < (1 << 31)
        lines.append('asint %s %d %d' % (h(a), 1 if ok else 0, a if ok else 0))
        lines.append('tofloat %s %08x' % (h(a), as_float_model(a)))
        for n in sorted({0, 1, 2, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 255, 256, 1000,
                         rng.randint(0, 3000)}):
            lines.append('shl %s %d %s' % (h(a), n, h(a << n)))
            lines.append('shr %s %d %s' % (h(a), n, h(a >> n)))
        for length in (1, 2, 3, 4, 5, 8, 9, 16, (abs(a).bit_length() + 8) // 8 + 1):
            mod = a % (1 << (8 * length))
            for be in (0, 1):
                data = mod.to_bytes(length, 'big' if be else 'little')
                lines.append('bytes %s %d %d %s' % (h(a), length, be, data.hex()))
        for base in (2, 3, 7, 8, 10, 16, 36):
            txt = digits36(a, base)
            lines.append('str %s %d - %s%s' % (h(a), base, '-' if a < 0 else '', txt))
            lines.append('parse %d %s%s %s' % (base, '-' if a < 0 else '', txt, h(a)))
        # CPython's own grouping for base 10 and 16.
        lines.append('str %s 10 , %s' % (h(a), format(a, ',')))
        lines.append('str %s 16 _ %s' % (h(a), format(a, '_x')))
        lines.append('str %s 2 _ %s' % (h(a), format(a, '_b')))
        # Digits with separators read back.
        t = digits36(a, 10)
        if len(t) > 3:
            lines.append('parse 10 %s%s %s' % ('-' if a < 0 else '', with_sep(t, 3, '_'), h(a)))

    for _ in range(300):
        length = rng.randint(0, 80)
        data = bytes(rng.getrandbits(8) for _ in range(length))
        if rng.random() < 0.3 and length:
            data = b'\x00' * rng.randint(1, 5) + data
        for be in (0, 1):
            val = int.from_bytes(data, 'big' if be else 'little')
            lines.append('frombytes %d %s %s' % (be, data.hex() or '-', h(val)))

    # Powers: small exponents of big bases, big exponents of small bases.
    for _ in range(400):
        a = rng.choice(values)
        if abs(a) > (1 << 400):
            n = rng.randint(0, 6)
        elif abs(a) > (1 << 64):
            n = rng.randint(0, 20)
        else:
            n = rng.randint(0, 200)
        lines.append('pow %s %d %s' % (h(a), n, h(a ** n)))
    for base, n in ((3, 10000), (2, 4000), (-7, 777), (10, 999), (0, 0), (0, 5), (1, 100000), (-1, 99999)):
        lines.append('pow %s %d %s' % (h(base), n, h(base ** n)))

    # Float conversions: random float32 patterns whose magnitude is at least 1 and finite.
    for _ in range(600):
        exp = rng.randint(100, 254)
        bits = (rng.getrandbits(1) << 31) | (exp << 23) | rng.getrandbits(23)
        f = struct.unpack('<f', struct.pack('<I', bits))[0]
        lines.append('fromfloat %08x %s' % (bits, h(int(f))))

    # One file per operation, so that each test reads only its own.
    by_op = {}
    for line in lines:
        by_op.setdefault(line.split(' ', 1)[0], []).append(line)
    os.makedirs(out_dir, exist_ok=True)
    for op, op_lines in by_op.items():
        with open(os.path.join(out_dir, op + '.txt'), 'w') as fh:
            fh.write('\n'.join(op_lines))
            fh.write('\n')
    # The stamp the build depends on.
    with open(os.path.join(out_dir, 'stamp'), 'w') as fh:
        fh.write('%d\n' % len(lines))


if __name__ == '__main__':
    main()
