# cpython
# Closures over arguments and locals, nonlocal, late binding, cells shared by siblings.
def adder(n):
    return lambda x: x + n
assert adder(3)(4) == 7

def pair():
    v = 0
    def get():
        return v
    def put(x):
        nonlocal v
        v = x
    return get, put
get, put = pair()
put(42)
assert get() == 42

def late():
    fs = [lambda: i for i in (1, 2, 3)]
    return [f() for f in fs]
assert late() == [3, 3, 3]

def bound():
    fs = [lambda i=i: i for i in (1, 2, 3)]
    return [f() for f in fs]
assert bound() == [1, 2, 3]

def many(a, b, c, d, e):
    def inner(x, y, z):
        return a + b + c + d + e + x + y + z
    return inner
assert many(1, 2, 3, 4, 5)(6, 7, 8) == 36

def unbound_cell():
    def f():
        return x
    try:
        f()
    except NameError:
        return 'unbound'
    x = 1
assert unbound_cell() == 'unbound'
