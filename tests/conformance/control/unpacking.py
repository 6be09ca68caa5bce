# Assignment forms: chained, swaps, nested and starred unpacking (also in for
# loops), starred call arguments and displays, augmented assignment to subscripts and
# attributes (the target is evaluated once).
a = b = c = [1]
a.append(2)
print(a, b, c, a is c)
x, y = 1, 2
x, y = y, x
p, q, r = r2 = (3, 4, 5)
print(x, y, p, q, r, r2)
(m, n), o = (1, 2), 3
[s, t] = "st"
print(m, n, o, s, t)
first, *rest = range(5)
*init, last = [1]
a1, *mid, z1 = 1, 2
print(first, rest, init, last, a1, mid, z1)
for i, (k, *vs) in enumerate([("a", 1, 2), ("b",)]):
    print(i, k, vs)
for (u, v), w in [((1, 2), 3), ((4, 5), 6)]:
    print(u + v + w)
print(*[1, 2], *"ab", sep=",")
def f(*args, **kw):
    return args, sorted(kw.items())
print(f(*[1], 2, *(3, 4), k=5, **{"j": 6}))
calls = []
def idx(i):
    calls.append(i)
    return i
lst = [10, 20, 30]
lst[idx(1)] += 5
lst[idx(2)] -= 1
lst[idx(0)] *= 2
print(lst, calls)
class Box:
    def __init__(self):
        self.v = 1
box = Box()
def get():
    calls.append("get")
    return box
get().v += 10
get().v <<= 2
print(box.v, calls[-2:])
d = {"k": [1]}
d["k"] += [2]
d["k"][0] += 100
print(d)
t = ([1],)
try:
    t[0] += [2]
except TypeError:
    print("TypeError but list changed:", t)
i = 0
lst2 = [0, 0, 0]
i, lst2[i] = 1, 5
print(i, lst2)
