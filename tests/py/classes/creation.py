# cpython
# Class creation: class and instance attributes, type() with one and three arguments,
# __new__ and __init__, staticmethod and classmethod.
class A:
    x = 1

    def __init__(self, v):
        self.v = v

    def get(self):
        return self.v + A.x


a = A(5)
print(a.get(), a.v, a.x, A.x)
print(type(a) is A, type(a).__name__, A.__name__)
A.x = 10
print(a.get())
a.x = 3
print(a.x, A.x)
del a.x
print(a.x)
try:
    del a.nothing
except AttributeError:
    print('AttributeError del')
try:
    a.nothing
except AttributeError:
    print('AttributeError load')

B = type('B', (A,), {'y': 2, 'get2': lambda self: self.v * 2})
b = B(4)
print(b.get(), b.get2(), b.y, B.__name__, isinstance(b, A), issubclass(B, A))
print(B.__bases__ == (A,), A.__bases__ == (object,), object.__bases__)
print(type(3) is int, type('s') is str, type(A) is type, type(type) is type)

# Methods found through the class bind; functions stored on the instance do not.
a.f = lambda: 'plain'
print(a.f(), A.get(a), A(1).get())

# __new__ returning an object of another type skips __init__.
class N:
    def __new__(cls, v):
        if v < 0:
            return 'negative'
        return super().__new__(cls)

    def __init__(self, v):
        print('init', v)
        self.v = v


print(N(-1))
n = N(2)
print(n.v, type(n) is N)

# __init__ must return None.
class R:
    def __init__(self):
        return 0


try:
    R()
except TypeError:
    print('TypeError init')

# type() takes one or three arguments.
for args in [(), ('a', ()), ('a', (), {}, 1)]:
    try:
        type(*args)
    except TypeError:
        print('TypeError', len(args))
try:
    type('a', [], {})
except TypeError:
    print('TypeError bases')


class S:
    count = 0

    @staticmethod
    def add(a, b):
        return a + b

    @classmethod
    def make(cls):
        cls.count += 1
        return cls()


class T(S):
    pass


print(S.add(1, 2), S().add(3, 4))
t = T.make()
print(type(t).__name__, T.count, S.count, t.make().count)


# Class bodies see their own names; nested classes work.
class Outer:
    k = 3
    doubled = k * 2

    class Inner:
        def hi(self):
            return 'inner'


print(Outer.doubled, Outer.Inner().hi())

# A class body that raises leaves the module's names as they were.
before = 'module'
try:
    class Broken:
        before = 'class'
        raise ValueError('in body')
except ValueError:
    pass
print(before)
