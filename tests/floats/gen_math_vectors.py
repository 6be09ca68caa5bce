#!/usr/bin/python3
"""Reference results of the math module, computed by CPython in double precision for
inputs that are exact board floats (single precision with the two lowest mantissa bits
refilled from bits 2 and 3, as a float handle holds them).

Writes OUTDIR/math.txt, one case per line:
    NAME  X_BITS [Y_BITS]  KIND VALUE...
KIND: f (a float result, hex bits of the double rounded to single precision), i (an
integer result in decimal), t (a tuple: float bits and an integer, or two float bits),
b (a boolean 0/1), e (the call raises ValueError: math domain error).
"""
import math
import random
import struct
import sys


def f32(x):
    """x rounded to single precision (inf when beyond the single range)."""
    try:
        return struct.unpack('<f', struct.pack('<f', x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def bits(x):
    return struct.unpack('<I', struct.pack('<f', x))[0]


def handle_value(u):
    """The float a handle holds for the single-precision bit pattern u."""
    t = u & ~3
    t |= (t >> 2) & 3
    return struct.unpack('<f', struct.pack('<I', t))[0]


def board(x):
    return handle_value(bits(f32(x)))


def fbits(x):
    return '%08x' % bits(f32(x))


def main():
    out_dir = sys.argv[1]
    rng = random.Random(20261220)

    def uniform(lo, hi, n):
        return [board(rng.uniform(lo, hi)) for _ in range(n)]

    def logspace(lo, hi, n, signed=False):
        vals = []
        for _ in range(n):
            v = board(10 ** rng.uniform(lo, hi))
            if signed and rng.random() < 0.5:
                v = -v
            vals.append(v)
        return vals

    specials = [board(v) for v in (0.0, 1.0, -1.0, 0.5, 2.0, 10.0, 1e-3, 123.456, math.pi, math.e)]
    lines = []

    def case(name, args, kind, *values):
        lines.append(' '.join([name] + [fbits(a) for a in args] + [kind] + [str(v) for v in values]))

    def float_case(name, fn, xs):
        for x in xs:
            try:
                r = fn(x)
            except ValueError:
                case(name, (x,), 'e')
                continue
            except OverflowError:
                r = math.inf
            case(name, (x,), 'f', fbits(r))

    def float_case2(name, fn, pairs):
        for x, y in pairs:
            try:
                r = fn(x, y)
            except (ValueError, ZeroDivisionError):
                # (CPython's log(x, 1) divides by zero; the board's rule is the domain error.)
                case(name, (x, y), 'e')
                continue
            except OverflowError:
                r = math.inf
            case(name, (x, y), 'f', fbits(r))

    wide = logspace(-30, 30, 150, signed=True) + specials
    positive = logspace(-30, 30, 150) + [v for v in specials if v > 0]
    unit = uniform(-1, 1, 150) + [1.0, -1.0, 0.0]
    trig = uniform(-10, 10, 150) + uniform(-1000, 1000, 40) + specials
    expo = uniform(-85, 85, 150) + [0.0, 1.0, -1.0, 88.0]

    float_case('sqrt', math.sqrt, positive + [-1.0, -1e-20, 0.0])
    float_case('exp', math.exp, expo)
    float_case('log', math.log, positive + [0.0, -1.0])
    float_case('cos', math.cos, trig)
    float_case('sin', math.sin, trig)
    float_case('tan', math.tan, trig)
    float_case('acos', math.acos, unit)
    float_case('asin', math.asin, unit)
    float_case('atan', math.atan, wide)
    float_case('fabs', math.fabs, wide)
    float_case('radians', math.radians, trig)
    float_case('degrees', math.degrees, trig)

    pairs = [(rng.choice(wide), rng.choice(wide)) for _ in range(150)]
    float_case2('atan2', math.atan2, pairs)
    float_case2('copysign', math.copysign, pairs)
    float_case2('fmod', math.fmod, [(x, y) for x, y in pairs if y != 0])
    float_case2('pow', math.pow, [(rng.choice(positive), board(rng.uniform(-8, 8))) for _ in range(150)]
                + [(board(-2.0), 3.0), (board(-2.0), 2.0), (board(0.5), board(-3.0))])
    log_bases = [(rng.choice(positive), rng.choice(positive)) for _ in range(150)]
    float_case2('log', math.log, [(x, b) for x, b in log_bases if b != 1.0]
                + [(8.0, 2.0), (1.0, 1.0), (2.0, 1.0), (2.0, 0.0), (2.0, -2.0), (-2.0, 2.0)])

    ints = wide + uniform(-5, 5, 60) + [board(v) for v in (2.5, -2.5, 0.999, -0.999, 1e20, -1e20, 2.0**40)]
    for name, fn in (('ceil', math.ceil), ('floor', math.floor), ('trunc', math.trunc)):
        for x in ints:
            case(name, (x,), 'i', fn(x))
    for x in wide + [0.0, -0.0]:
        m, e = math.frexp(x)
        case('frexp', (x,), 't', fbits(m), e)
        fr, ip = math.modf(x)
        case('modf', (x,), 't', fbits(fr), fbits(ip))
    for x in wide[:60]:
        for i in (-20, -1, 0, 1, 7, 30):
            try:
                r = math.ldexp(x, i)
            except OverflowError:
                r = math.copysign(math.inf, x)
            case('ldexp', (x, float(i)), 'f', fbits(r))
    for x in wide[:40] + [math.inf, -math.inf, math.nan]:
        case('isfinite', (x,), 'b', int(math.isfinite(x)))
        case('isinf', (x,), 'b', int(math.isinf(x)))
        case('isnan', (x,), 'b', int(math.isnan(x)))

    with open(out_dir + '/math.txt', 'w') as f:
        f.write('\n'.join(lines) + '\n')
    with open(out_dir + '/stamp', 'w') as f:
        f.write('%d\n' % len(lines))


if __name__ == '__main__':
    main()
