# cpython
# Differential check: the search, split, strip, replace and partition methods over
# pseudo-random texts (a fixed linear congruential sequence, so both interpreters see the
# same cases) of ASCII letters, white space, a separator and a two-byte character. Empty
# needles are left out: their clamped ranges are the dialect's own (see dialect.py).
state = [12345]


def rnd(n):
    state[0] = (state[0] * 1103515245 + 12345) % 2147483648
    return (state[0] >> 8) % n


AL = ['a', 'b', ' ', '\u00e9', ',', '\t', '\n']


def text(n):
    return ''.join([AL[rnd(len(AL))] for _ in range(rnd(n + 1))])


def t(f):
    try:
        return repr(f())
    except ValueError:
        return 'ValueError'
    except IndexError:
        return 'IndexError'
    except TypeError:
        return 'TypeError'


k = 0
while k < 400:
    s = text(9)
    a = text(2) or 'a'
    b = text(2)
    n = rnd(7) - 2
    i = rnd(19) - 9
    j = rnd(19) - 9
    B = s.encode()
    A = a.encode()
    print(t(lambda: s.split(a, n)), t(lambda: s.rsplit(a, n)), t(lambda: s.split(None, n)), t(lambda: s.split()),
          t(lambda: s.strip(a)), t(lambda: s.lstrip(a)), t(lambda: s.rstrip(a)), t(lambda: s.strip()),
          t(lambda: s.replace(a, b, n)), t(lambda: s.replace(a, b)), t(lambda: s.find(a, i, j)),
          t(lambda: s.rfind(a, i)), t(lambda: s.index(a, i)), t(lambda: s.count(a, i, j)), t(lambda: s.partition(a)),
          t(lambda: s.rpartition(a)), t(lambda: s.startswith(a, i, j)), t(lambda: s.endswith((b or 'x', a), i)),
          t(lambda: s[i:j]), t(lambda: s[i]), t(lambda: s.splitlines()), t(lambda: s.splitlines(True)),
          t(lambda: a.join([s, b, s])), t(lambda: B.split(A, n)), t(lambda: B.replace(A, b.encode(), n)),
          t(lambda: B.strip(A)), t(lambda: B.find(A, i, j)), t(lambda: B.count(A, i)), t(lambda: B[i:j]))
    k += 1
