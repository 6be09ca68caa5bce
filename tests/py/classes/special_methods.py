# cpython
# Special methods through the type slots: arithmetic with NotImplemented and reflected
# forms, in-place forms, comparisons, __eq__ without __hash__, containers, calls, truth,
# printing and iteration.
class V:
    def __init__(self, x):
        self.x = x

    def __add__(self, o):
        if isinstance(o, V):
            return V(self.x + o.x)
        if isinstance(o, int):
            return V(self.x + o)
        return NotImplemented

    def __radd__(self, o):
        return V(o * 100 + self.x)

    def __sub__(self, o):
        return V(self.x - o.x)

    def __mul__(self, k):
        return V(self.x * k)

    __rmul__ = __mul__

    def __neg__(self):
        return V(-self.x)

    def __eq__(self, o):
        return isinstance(o, V) and self.x == o.x

    def __lt__(self, o):
        return self.x < o.x

    def __repr__(self):
        return 'V(%d)' % self.x


a, b = V(1), V(2)
print(a + b, a + 5, 5 + a, b - a, a * 3, 3 * a, -a)
print(a == V(1), a != V(1), a == b, a != b, a < b, a == 'x')
v = V(7)
v += 1
print(v)
try:
    a + 'str'
except TypeError:
    print('TypeError add')
try:
    hash(a)
except TypeError:
    print('unhashable')
print(sorted([V(3), V(1), V(2)]))


class Iadd:
    def __init__(self):
        self.n = 0

    def __iadd__(self, k):
        self.n += k
        return self


i = Iadd()
j = i
i += 4
print(i is j, i.n)


class Plain:
    pass


p1, p2 = Plain(), Plain()
print(p1 == p1, p1 == p2, p1 != p2, hash(p1) == hash(p1), len({p1, p2, p1}))


class Sub(V):
    pass


try:
    hash(Sub(1))
except TypeError:
    print('unhashable sub')


class H:
    def __init__(self, k):
        self.k = k

    def __eq__(self, o):
        return self.k == o.k

    def __hash__(self):
        return hash(self.k)


print(len({H(1), H(1), H(2)}), {H(3): 'three'}[H(3)])


class Box:
    def __init__(self):
        self.d = {}

    def __getitem__(self, k):
        return self.d[k]

    def __setitem__(self, k, v):
        self.d[k] = v

    def __delitem__(self, k):
        del self.d[k]

    def __len__(self):
        return len(self.d)

    def __contains__(self, k):
        return k in self.d

    def __call__(self, *args, **kw):
        return ('called', args, kw)

    def __bool__(self):
        return True

    def __str__(self):
        return 'Box with %d' % len(self)

    def __iter__(self):
        return iter(sorted(self.d))


bx = Box()
bx['a'] = 1
bx['b'] = 2
print(bx['a'], len(bx), 'a' in bx, 'z' in bx, 'z' not in bx)
del bx['a']
print(len(bx), bx(1, k=2), bool(bx), str(bx), list(bx))
try:
    bx['a']
except KeyError:
    print('KeyError')


class Empty:
    def __len__(self):
        return 0


print(bool(Empty()), not Empty(), bool(Plain()))
try:
    Plain()()
except TypeError:
    print('not callable')


class OnlyRepr:
    def __repr__(self):
        return 'R!'


print(OnlyRepr(), str(OnlyRepr()), [OnlyRepr()])
print('%s and %r' % (OnlyRepr(), OnlyRepr()))


class Num:
    def __init__(self, v):
        self.v = v

    def __int__(self):
        return self.v

    def __float__(self):
        return float(self.v)

    def __abs__(self):
        return 'abs'

    def __invert__(self):
        return 'inv'

    def __pos__(self):
        return 'pos'


n = Num(3)
print(int(n), abs(n), ~n, +n)


class Cmp:
    def __init__(self, v):
        self.v = v

    def __gt__(self, o):
        return self.v > o


print(Cmp(5) > 3, Cmp(1) > 3)


class NotImpl:
    def __eq__(self, o):
        return NotImplemented


ni = NotImpl()
print(ni == ni, ni == NotImpl(), ni != ni)


class Reflect:
    def __eq__(self, o):
        return 'reflected eq'


print(Plain() == Reflect(), 1 == Reflect())


class BadLen:
    def __init__(self, v):
        self.v = v

    def __len__(self):
        return self.v


for v in ['x', -1, 2.5]:
    try:
        len(BadLen(v))
    except (TypeError, ValueError) as e:
        print(type(e).__name__)
print(len(BadLen(4)), bool(BadLen(0)))
