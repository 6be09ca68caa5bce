# Argument binding: defaults, keywords, *args, **kwargs, keyword-only arguments,
# unpacking at the call site, and the TypeErrors for bad calls.
def f(a, b=2, *args, c, d=4, **kw):
    return (a, b, args, c, d, sorted(kw.items()))
print(f(1, c=3))
print(f(1, 5, 6, 7, c=3, e=8, d=9))
print(f(*[1, 2, 3], **{"c": 0, "z": 1}))
print(f(a=1, c=2))
def g(x, y=[]):
    y.append(x)
    return y
print(g(1), g(2), g(3, []), g(4))
def h(*args, **kwargs):
    return args, sorted(kwargs.items())
print(h(), h(1), h(*range(3), **{"a": 1}), h(*"ab", *[1], k=1, **{"j": 2}))
def only_kw(*, key, other=5):
    return key, other
print(only_kw(key=1), only_kw(other=2, key=3))
def defaults(a, b=10, c=20):
    return a + b + c
print(defaults(1), defaults(1, 2), defaults(1, c=3), defaults(c=1, b=2, a=3), defaults(*(1, 2, 3)))

calls = [
    lambda: defaults(),
    lambda: defaults(1, 2, 3, 4),
    lambda: defaults(1, a=2),
    lambda: defaults(1, d=2),
    lambda: only_kw(),
    lambda: only_kw(1),
    lambda: only_kw(key=1, bad=2),
    lambda: f(1),
    lambda: (lambda: 0)(1),
    lambda: h(**{1: 2}),
    lambda: len(),
    lambda: len([1], [2]),
    lambda: (lambda s: s())("x"),
]
for i, c in enumerate(calls):
    try:
        c()
        print(i, "no error")
    except TypeError:
        print(i, "TypeError")

def counter(start=0, step=1):
    return [start + i * step for i in range(3)]
print(counter(), counter(5), counter(step=-1), counter(1, step=2))
def apply(fn, *a, **k):
    return fn(*a, **k)
print(apply(max, 3, 9, 2), apply(sorted, [3, 1], reverse=True), apply(dict, a=1) == {"a": 1}, apply(defaults, 1, b=0))
def annotated(a: int, b: "str" = "x") -> list:
    return [a, b]
print(annotated(1), annotated(2, b="y"))
sq = lambda x, y=2: x ** y
print(sq(3), sq(2, 10), (lambda *a: sum(a))(1, 2, 3), (lambda **k: sorted(k))(b=1, a=2))
def ret_multi():
    return 1, [2], "three"
a, b, c = ret_multi()
print(a, b, c, ret_multi())
def no_return():
    pass
print(no_return(), (lambda: None)())
def kwonly_default_only(*, x=1):
    return x
print(kwonly_default_only(), kwonly_default_only(x=5))
def many(a, b, c, d, e, f, g, h):
    return a + b * c - d + e * f - g + h
print(many(1, 2, 3, 4, 5, 6, 7, 8), many(*range(8)), many(1, 2, 3, 4, *[5, 6], h=8, g=7))
