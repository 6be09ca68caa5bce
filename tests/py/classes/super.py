# cpython
# super: the zero- and two-argument forms, through several levels, in class methods, and
# with a native base whose object super().__init__() makes.
class A:
    def __init__(self):
        self.log = ['A']

    def f(self, x):
        return 'A.f(%d)' % x

    @classmethod
    def c(cls):
        return 'A.c ' + cls.__name__


class B(A):
    def __init__(self):
        super().__init__()
        self.log.append('B')

    def f(self, x):
        return 'B>' + super().f(x + 1)

    @classmethod
    def c(cls):
        return 'B>' + super().c()


class C(B):
    def f(self, x):
        return 'C>' + super(C, self).f(x * 10)


c = C()
print(c.log, c.f(1), C.c(), B.c())
print(super(B, c).f(5), super(A, c).__init__())
try:
    super(3, c)
except TypeError:
    print('TypeError first')
try:
    super(C, A())
except TypeError:
    print('TypeError second')


class L(list):
    def __init__(self, items, tag):
        super().__init__(items)
        self.tag = tag

    def total(self):
        return sum(self)


l = L([1, 2, 3], 'x')
l.append(4)
print(len(l), l.total(), l.tag, l[0], l[-1], 3 in l, 9 in l, list(l), l)
l[0] = 10
print(l, bool(L([], 0)), isinstance(l, list), [v * 2 for v in l])


class D(dict):
    def __init__(self):
        super().__init__()
        self['made'] = True

    def __getitem__(self, k):
        return 'override ' + k


d = D()
print(d['a'], len(d), list(d.keys()))


# Diamond-free chain of __init__ calls with arguments.
class P:
    def __init__(self, *args, **kw):
        self.args = args
        self.kw = kw


class Q(P):
    def __init__(self, a, b=2, **kw):
        super().__init__(a, b, **kw)


q = Q(1, z=3)
print(q.args, q.kw)
