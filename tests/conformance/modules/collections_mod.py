# collections: namedtuple, deque (with a maximum length), OrderedDict (order shown
# through its items, which keep insertion order).
from collections import namedtuple, deque, OrderedDict
Point = namedtuple("Point", "x y")
P3 = namedtuple("P3", ["x", "y", "z"])
p = Point(1, 2)
q = Point(y=5, x=4)
r = Point(7, y=8)
print(p, q, r, p.x, p.y, p[0], p[-1], len(p), p == (1, 2), tuple(p), list(q), p + (3,), p * 2)
x, y = q
print(x, y, P3(1, 2, 3), P3(1, 2, 3).z, isinstance(p, tuple), sorted([Point(2, 1), Point(1, 2)]), max(p))
for bad in [lambda: Point(1), lambda: Point(1, 2, 3), lambda: Point(1, x=2), lambda: Point(1, w=2)]:
    try:
        bad()
    except TypeError:
        print("TypeError")
try:
    p.x = 5
except AttributeError:
    print("AttributeError")
d = deque([], 3)
for i in range(5):
    d.append(i)
print(list(d), len(d), d[0], d[-1], 3 in d, bool(d), bool(deque([], 2)))
d.appendleft(9)
print(list(d), d.pop(), d.popleft(), list(d))
d.extend([7, 8])
print(list(d), [v * 2 for v in d])
d[0] = "first"
print(list(d), d[1])
e = deque((1, 2), 5)
while e:
    print("pop", e.popleft())
for m in ["pop", "popleft"]:
    try:
        getattr(e, m)()
    except IndexError:
        print("IndexError", m)
od = OrderedDict()
for k in ["z", "a", "m", "b"]:
    od[k] = ord(k)
print(list(od.items()), list(od), list(od.values()))
od.move_to_end("z")
od.move_to_end("b", last=False)
print(list(od.keys()))
print(od.popitem(), list(od.items()))
del od["a"]
od["new"] = 1
print(list(od.items()), len(od), "m" in od, od["m"])
o2 = OrderedDict([("x", 1), ("y", 2)])
print(list(o2.items()), o2 == OrderedDict([("x", 1), ("y", 2)]), o2 == OrderedDict([("y", 2), ("x", 1)]))
