# Generators: laziness, send/throw/close, return values, yield from, generator
# expressions, infinite generators with early exit, state kept across resumptions.
def count_up(n):
    print("start")
    i = 0
    while i < n:
        yield i
        i += 1
    print("done")
g = count_up(3)
print("created")
print(next(g), next(g), next(g))
try:
    next(g)
except StopIteration:
    print("StopIteration")
print(list(count_up(0)), list(count_up(2)))
def with_return():
    yield 1
    return 5
g = with_return()
print(next(g))
try:
    next(g)
except StopIteration as e:
    print("returned", e.value, e.args)
def echo():
    got = None
    while True:
        got = yield ("echo", got)
        if got == "stop":
            return "stopped"
e = echo()
print(e.send(None), e.send(1), e.send("two"), next(e))
try:
    e.send("stop")
except StopIteration as s:
    print("final", s.value)
try:
    echo().send(5)
except TypeError:
    print("TypeError send non-None")
def catcher():
    while True:
        try:
            yield "ready"
        except ValueError as exc:
            yield "caught %s" % exc.args
c = catcher()
print(next(c), c.throw(ValueError("a")), next(c), c.throw(ValueError, ValueError("b")))
try:
    c.throw(KeyError("k"))
except KeyError as k:
    print("escaped", k.args)
print(list(c))
def closer():
    try:
        yield 1
        yield 2
    finally:
        print("cleanup")
cg = closer()
print(next(cg))
cg.close()
cg.close()
print(list(cg))
def ignore_exit():
    try:
        yield 1
    except GeneratorExit:
        yield 2
ig = ignore_exit()
next(ig)
try:
    ig.close()
except RuntimeError:
    print("RuntimeError ignored GeneratorExit")
def inner():
    x = yield "i1"
    yield "i2 got %s" % x
    return "inner-result"
def outer():
    r = yield from inner()
    yield "outer got " + r
    yield from range(2)
    yield from "ab"
o = outer()
print(next(o), o.send("S"), next(o), list(o))
def fib():
    a, b = 0, 1
    while True:
        yield a
        a, b = b, a + b
out = []
for v in fib():
    if v > 1000:
        break
    out.append(v)
print(out)
squares = (x * x for x in range(10) if x % 3)
print(type(squares).__name__, next(squares), list(squares), list(squares))
print(sum(x for x in range(101)), max(len(w) for w in ["a", "abc", "ab"]), sorted(c for c in "generator"))
def take(n, it):
    return [v for _, v in zip(range(n), it)]
def naturals():
    n = 0
    while True:
        yield n
        n += 1
def mapped(f, it):
    for v in it:
        yield f(v)
def filtered(p, it):
    for v in it:
        if p(v):
            yield v
print(take(5, filtered(lambda v: v % 7 == 2, mapped(lambda v: v * v, naturals()))))
def raiser():
    yield 1
    raise StopIteration
try:
    list(raiser())
except RuntimeError:
    print("RuntimeError from StopIteration")
def selfref():
    yield next(gen_self)
gen_self = selfref()
try:
    next(gen_self)
except ValueError:
    print("ValueError already executing")
def gen_args(a, *rest, k=0):
    yield a
    yield rest
    yield k
print(list(gen_args(1, 2, 3, k=4)))
try:
    gen_args()
except TypeError:
    print("TypeError at call")
def tree(n):
    if n:
        yield from tree(n - 1)
        yield n
        yield from tree(n - 1)
print(list(tree(4)))
class Countdown:
    def __init__(self, n):
        self.n = n
    def __iter__(self):
        n = self.n
        while n:
            yield n
            n -= 1
cd = Countdown(3)
print(list(cd), list(cd), [a * b for a in Countdown(2) for b in Countdown(2)])
gens = [(i for _ in range(2)) for i in range(3)]
print([list(g) for g in gens])
