# cpython
# Subscripts of lists and tuples by small integers (the interpreter's short path) against
# everything that must still take the types' own subscript code.
a = [10, 20, 30]
t = (1, 2, 3)

def show(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__)

class L(list):
    def __getitem__(self, i):
        return ('L', i)
    def __setitem__(self, i, v):
        print('set', i, v)

class T(tuple):
    def __getitem__(self, i):
        return ('T', i)

for f in (lambda: a[0], lambda: a[2], lambda: a[-1], lambda: a[-3], lambda: a[3], lambda: a[-4],
          lambda: t[0], lambda: t[-1], lambda: t[3], lambda: t[-4], lambda: a[True], lambda: t[False],
          lambda: a[1:], lambda: t[1:], lambda: L([1])[0], lambda: T((1,))[-1], lambda: a[2**29],
          lambda: [][0], lambda: ()[-1], lambda: a['x']):
    show(f)

b = [0, 0, 0]
b[0] = 'x'
b[-1] = 'z'
print(b)
for i in (3, -4):
    try:
        b[i] = 1
    except IndexError:
        print('IndexError', i)
try:
    t[0] = 5
except TypeError:
    print('TypeError tuple store')
m = L([1, 2])
m[0] = 7
print(list(m))
d = {0: 'zero', -1: 'minus'}
print(d[0], d[-1])
s = 0
for i in range(-3, 3):
    s += a[i] * 2 + t[i]
print(s)
c = [0, 1, 2, 3, 4]
del c[0]
del c[-1]
print(c)
for i in (5, -5):
    try:
        del c[i]
    except IndexError:
        print('IndexError del', i)
