# cpython
# Calls: positional, keyword, defaults, *args, **kwargs, closures.
def f(a, b=2, *args, k=5, **kw):
    return (a, b, args, k, kw)

assert f(1) == (1, 2, (), 5, {})
assert f(1, 3) == (1, 3, (), 5, {})
assert f(1, 3, 4, 5) == (1, 3, (4, 5), 5, {})
assert f(1, k=7) == (1, 2, (), 7, {})
assert f(1, z=9) == (1, 2, (), 5, {'z': 9})
assert f(*(1, 2, 3)) == (1, 2, (3,), 5, {})
assert f(*[1], **{'b': 8}) == (1, 8, (), 5, {})

def g(a, b):
    return a - b
assert g(b=1, a=5) == 4

def make_counter():
    n = 0
    def inc(step=1):
        nonlocal n
        n += step
        return n
    return inc

c = make_counter()
assert c() == 1
assert c(5) == 6

def outer(x):
    def mid(y):
        def inner(z):
            return x + y + z
        return inner
    return mid
assert outer(1)(2)(3) == 6

lam = lambda x, y=10: x * y
assert lam(3) == 30

errors = 0
for call in (lambda: g(1), lambda: g(1, 2, 3), lambda: g(1, a=2), lambda: g(1, c=2), lambda: f()):
    try:
        call()
    except TypeError:
        errors += 1
assert errors == 5
