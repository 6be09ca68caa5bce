# This dialect's own rules for classes, with expected output written from them: the
# depth-first lookup that never searches object, the read-only __dict__ snapshot, the
# native part made from the constructor's arguments, and the messages.
class A:
    def m(self):
        return 'A.m'


class B(A):
    pass


class C(A):
    def m(self):
        return 'C.m'

    def only_c(self):
        return 'C.only'


class D(B, C):
    pass


# Depth first: D, B, A (before C); C's own names are still found.
print(D().m(), D().only_c(), D.m(D()))


class O:
    pass


o = O()
o.a = 1
snap = o.__dict__
o.b = 2
print(sorted(snap), sorted(o.__dict__))
try:
    snap['c'] = 3
except TypeError:
    print('snapshot is read-only')
r = repr(o)
print(r.startswith('<O object at '), r.endswith('>'))


class Base2:
    pass


class Derived2(Base2):
    pass


try:
    Base2.p = property(lambda self: 1)
except AttributeError as e:
    print(e)
Base2.f = lambda self: 'plain function added'
print(Derived2().f())


class L3(list):
    def __init__(self):
        try:
            self.append(1)
        except NotImplementedError as e:
            print(e)
        super().__init__()
        self.append(2)


print(L3())


class L4(list):
    def __init__(self, a):
        self.seen = a


l4 = L4([7, 8])
print(l4, l4.seen, len(l4))


class R:
    def __init__(self):
        return 0


class NotCallable:
    pass


class U:
    x = property()


def messages():
    yield lambda: type()
    yield lambda: type('X', (1,), {})
    yield lambda: type('X', (int, str), {})
    yield lambda: type('X', (L3, L4), {})
    yield lambda: type('X', (type(len),), {})
    yield lambda: issubclass(3, int)
    yield lambda: isinstance(3, 4)
    yield lambda: super(1, 2)
    yield lambda: R()
    yield lambda: NotCallable()()
    yield lambda: U().x
    yield lambda: O().missing


for f in messages():
    try:
        f()
        print('no error')
    except Exception as e:
        print(type(e).__name__ + ':', e)
