# Assorted statements: del of several targets, chained comparisons evaluate each
# operand once, class decorators, writing through globals(), import forms, assert,
# semicolons and one-line suites, the ternary chain.
a, b, c = 1, [1, 2, 3], {"k": 1, "j": 2}
del a, b[0], c["k"]
print("a" in globals(), b, sorted(c))
calls = []
def f(v):
    calls.append(v)
    return v
print(1 < f(2) < 3, calls)
print(5 > f(4) > f(6), calls)
print(f(1) == f(1) == f(2), calls)
print(0 > f(9) > f(10), calls)
def register(cls):
    cls.registered = True
    registry.append(cls.__name__)
    return cls
registry = []
@register
class Plugin:
    pass
@register
class Other(Plugin):
    pass
print(registry, Plugin.registered, Other.registered)
def tag(label):
    def deco(cls):
        cls.label = label
        return cls
    return deco
@tag("x")
@register
class Tagged:
    pass
print(Tagged.label, registry)
globals()["made_here"] = 42
print(made_here)
import math as m, json as j
from math import sqrt as root, floor
from collections import namedtuple as nt
print(root(9.0), floor(2.5), m.ceil(2.5), j.dumps([1]), nt("P", "a")(1))
x = 1; y = 2; z = x + y
if z > 2: print("one-line if", z)
for i in range(2): print("one-line for", i)
while x < 3: x += 1
print(x)
def grade(n):
    return "A" if n >= 90 else "B" if n >= 80 else "C" if n >= 70 else "F"
print([grade(n) for n in (95, 85, 75, 10)])
try:
    assert isinstance(x, int) and x == 3, "x must be 3"
    print("assert passed")
    assert x == 4, ("tuple", x)
except AssertionError as e:
    print("assert failed", e.args)
n = 0
while True:
    n += 1
    if n < 3:
        continue
    break
print("n", n)
class Empty: pass
def empty(): pass
print(Empty.__name__, empty(), [] == [], [] is not [])
