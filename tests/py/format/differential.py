# cpython
# Differential check of format fields and % conversions built from their
# grammar with a fixed pseudo-random sequence. The combinations CPython refuses but the
# dialect accepts (a precision for integers, separators with 's', ...) are not generated,
# and floats are values whose digits single precision keeps exactly.
state = [2024]


def rnd(n):
    state[0] = (state[0] * 1103515245 + 12345) % 2147483648
    return (state[0] >> 8) % n


def pick(seq):
    return seq[rnd(len(seq))]


INTS = [0, 7, -42, 255, 123456789, -1, True]
FLOATS = [1.5, -0.75, 100.0, 0.5, -2.5, 3.0, 16.0, 98700.0, -123000.0]
STRS = ['', 'ab', 'h\u00e9llo', 'x' * 12, '\u20ac']


def field_format_for(kind):
    s = ''
    if rnd(3) == 0:
        s += pick(['', '*', '-', '0', '.', '\u00a7'[:0] + 'x']) + pick(['<', '>', '^'] + (['='] if kind != 's' else []))
    if kind != 's' and rnd(3) == 0:
        s += pick(['+', '-', ' '])
    t = ''
    if kind == 'i':
        t = pick(['', 'd', 'b', 'o', 'x', 'X', 'n', 'c', 'e', 'f', '%'])
    elif kind == 'f':
        t = pick(['', 'e', 'E', 'f', 'F', 'g', 'G', '%'])
    else:
        t = pick(['', 's'])
    if t in ('b', 'o', 'x', 'X') and rnd(2) == 0:
        s += '#'
    if kind != 's' and t != 'c' and rnd(4) == 0:
        s += '0'
    if rnd(2) == 0:
        s += str(rnd(14))
    if kind != 's' and t in ('', 'd', 'f', 'e', 'F', 'E', '%') and rnd(4) == 0 and not (kind == 'i' and t == 'c'):
        s += pick([',', '_'])
    if (kind == 'f' and t != '' or (kind == 'i' and t in ('e', 'f', '%'))) and rnd(2) == 0:
        s += '.' + str(2 + rnd(3))
    elif kind == 's' and rnd(2) == 0:
        s += '.' + str(rnd(6))
    if kind == 'i' and t == 'c':
        s = s.replace('+', '').replace(' ', '').replace('-', '') if False else s
    return s + t


def t(f):
    try:
        return repr(f())
    except ValueError:
        return 'ValueError'
    except TypeError:
        return 'TypeError'
    except OverflowError:
        return 'OverflowError'


k = 0
while k < 500:
    kind = pick(['i', 'f', 's'])
    arg = pick(INTS if kind == 'i' else FLOATS if kind == 'f' else STRS)
    if kind == 'i' and arg is not True and arg < 0 and rnd(2) == 0:
        arg = -arg
    field_format = field_format_for(kind)
    if kind == 'i' and field_format[-1:] in ('e', 'f', '%'):
        arg = pick([0, 7, -42, 255, True])
    if 'c' in field_format[-1:] and (arg is True or arg < 0 or rnd(2) == 0):
        arg = 65 + rnd(60)
    fmt = '{:' + field_format + '}'
    print(fmt, t(lambda: fmt.format(arg)), t(lambda: f'<{arg:{field_format}}>'))
    k += 1

# % conversions: flags, width, precision (digits or *), every conversion letter.
k = 0
while k < 300:
    conv = pick(['d', 'i', 'x', 'X', 'o', 'e', 'E', 'f', 'F', 'g', 'G', 's', 'r', 'c'])
    flags = ''.join([pick(['-', '+', ' ', '0', '#']) for _ in range(rnd(3))])
    if conv in 'gG':
        flags = flags.replace('#', '')
    width = pick(['', '', str(rnd(12)), '*'])
    prec = pick(['', '', '.' + str(rnd(5)), '.*'])
    if conv in 'eEfFgG':
        arg = pick(FLOATS)
        if prec in ('.0', '.1'):
            prec = '.2'
    elif conv in 'sr':
        arg = pick(STRS + INTS)
    elif conv == 'c':
        arg = pick(['a', '\u00e9', 66, 0x20ac])
    else:
        arg = pick(INTS)
    fmt = '%' + flags + width + prec + conv
    args = []
    if width == '*':
        args.append(rnd(10) - 3)
    if prec == '.*':
        args.append(2 + rnd(3))
    args.append(arg)
    print(fmt, t(lambda: fmt % tuple(args)), t(lambda: ('[' + fmt + ']').encode() % tuple(
        [a.encode() if a == 'ab' or a == '' else a for a in args]) if conv not in 'rsc' else b''))
    k += 1
