# Closures, nonlocal and global, late binding, decorators, recursion, higher-order code.
def make_counter():
    n = 0
    def inc(by=1):
        nonlocal n
        n += by
        return n
    return inc
c1, c2 = make_counter(), make_counter()
print(c1(), c1(), c1(10), c2(), c1())
def adders():
    return [lambda x, i=i: x + i for i in range(3)], [lambda x: x + i for i in range(3)]
early, late = adders()
print([f(10) for f in early], [f(10) for f in late])
G = 0
def bump():
    global G
    G += 1
    return G
bump(); bump()
print(G)
def outer():
    x = "outer"
    def middle():
        def inner():
            return x
        return inner
    x = "rebound"
    return middle()()
print(outer())
def deco(tag):
    def wrap(fn):
        def inner(*a, **k):
            return "<%s>%s</%s>" % (tag, fn(*a, **k), tag)
        return inner
    return wrap
@deco("b")
@deco("i")
def text(s, suffix=""):
    return s + suffix
print(text("hi"), text("x", suffix="!"))
caches = []
def memo(fn):
    cache = {}
    caches.append(cache)
    def w(n):
        if n not in cache:
            cache[n] = fn(n)
        return cache[n]
    return w
@memo
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)
for i in range(91):
    fib(i)
print(fib(90), fib(6), len(caches[0]))
def fact(n):
    return 1 if n <= 1 else n * fact(n - 1)
print(fact(10), [fact(i) for i in range(8)])
def compose(*fns):
    def run(x):
        for f in reversed(fns):
            x = f(x)
        return x
    return run
print(compose(str, lambda v: v * 2, abs)(-21), compose()(5))
print(list(map(lambda a, b: a * b, [1, 2, 3], [4, 5, 6])), list(filter(None, [0, 1, "", "a", [], [0]])), list(filter(lambda v: v > 1, [3, 1, 2])))
def gen_fns():
    fns = []
    for name in ["a", "b"]:
        def f(name=name):
            return name.upper()
        fns.append(f)
    return fns
print([f() for f in gen_fns()])
def cell_shared():
    v = []
    def add(x):
        v.append(x)
    def get():
        return v
    return add, get
add, get = cell_shared()
add(1); add(2)
print(get())
def hanoi(n, a, b, c, moves):
    if n:
        hanoi(n - 1, a, c, b, moves)
        moves.append(a + c)
        hanoi(n - 1, b, a, c, moves)
    return moves
m = hanoi(6, "A", "B", "C", [])
print(len(m), m[:5], m[-1])
def ackermann(m, n):
    if m == 0:
        return n + 1
    if n == 0:
        return ackermann(m - 1, 1)
    return ackermann(m - 1, ackermann(m, n - 1))
print(ackermann(2, 2), ackermann(1, 4))
def attr_fn():
    return 1
print(attr_fn.__name__, text.__name__, (lambda: 0).__name__)
