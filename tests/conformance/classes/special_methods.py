# Special methods: arithmetic and reflected operators, += and -=, comparisons,
# containers, iteration, calls, truth, length, hashing, context managers.
class V:
    def __init__(self, x, y):
        self.x, self.y = x, y
    def __repr__(self):
        return "V(%d, %d)" % (self.x, self.y)
    def __add__(self, o):
        return V(self.x + o.x, self.y + o.y)
    def __sub__(self, o):
        return V(self.x - o.x, self.y - o.y)
    def __mul__(self, k):
        return V(self.x * k, self.y * k)
    def __rmul__(self, k):
        return V(self.x * k * 10, self.y * k * 10)
    def __radd__(self, o):
        return V(self.x + o, self.y + o)
    def __neg__(self):
        return V(-self.x, -self.y)
    def __pos__(self):
        return self
    def __abs__(self):
        return abs(self.x) + abs(self.y)
    def __invert__(self):
        return V(self.y, self.x)
    def __eq__(self, o):
        return isinstance(o, V) and self.x == o.x and self.y == o.y
    def __hash__(self):
        return hash((self.x, self.y))
    def __lt__(self, o):
        return (self.x, self.y) < (o.x, o.y)
    def __le__(self, o):
        return (self.x, self.y) <= (o.x, o.y)
    def __gt__(self, o):
        return (self.x, self.y) > (o.x, o.y)
    def __ge__(self, o):
        return (self.x, self.y) >= (o.x, o.y)
    def __bool__(self):
        return bool(self.x or self.y)
    def __floordiv__(self, k):
        return V(self.x // k, self.y // k)
    def __truediv__(self, k):
        return "div %s" % k
    def __mod__(self, k):
        return V(self.x % k, self.y % k)
    def __pow__(self, k):
        return V(self.x ** k, self.y ** k)
    def __and__(self, o):
        return "and"
    def __or__(self, o):
        return "or"
    def __xor__(self, o):
        return "xor"
    def __lshift__(self, n):
        return V(self.x << n, self.y << n)
    def __rshift__(self, n):
        return V(self.x >> n, self.y >> n)
    def __matmul__(self, o):
        return self.x * o.x + self.y * o.y
a, b = V(1, 2), V(3, -4)
print(a + b, a - b, a * 3, 3 * a, 5 + a, -a, +a is a, abs(b), ~a, a // 2, b % 3, a ** 2, a / 4)
print(a & b, a | b, a ^ b, a << 2, V(8, 16) >> 2, a @ b)
print(a == V(1, 2), a != V(1, 2), a == b, a != b, a == 5, a < b, a <= a, b > a, b >= a, sorted([b, a, V(0, 9)]))
print(bool(V(0, 0)), bool(a), not V(0, 0), "yes" if V(0, 1) else "no", len({a, V(1, 2), b}), V(1, 2) in {a: 1})
c = a
c += b
print(c, a, c is a)
class Acc:
    def __init__(self):
        self.items = []
    def __iadd__(self, x):
        self.items.append(x)
        return self
    def __isub__(self, x):
        self.items.remove(x)
        return self
acc = Acc()
same = acc
acc += 1; acc += 2; acc += 3; acc -= 2
print(acc.items, acc is same)
class Seq:
    def __init__(self, n):
        self.n = n
        self.store = {}
    def __len__(self):
        return self.n
    def __getitem__(self, i):
        if isinstance(i, slice):
            return "slice(%s,%s,%s)" % (i.start, i.stop, i.step)
        if i >= self.n:
            raise IndexError(i)
        return i * i
    def __setitem__(self, k, v):
        self.store[k] = v
    def __delitem__(self, k):
        del self.store[k]
    def __contains__(self, v):
        return v == "magic"
s = Seq(4)
s["a"] = 1; s[2] = 3; del s["a"]
print(len(s), s[3], s[1:3], s[::2], list(s), "magic" in s, 4 in s, sorted(s.store.items()), bool(Seq(0)), bool(s))
print([x for x in s], sum(s), max(s), list(reversed(s)), list(enumerate(s)))
class It:
    def __init__(self, n):
        self.i, self.n = 0, n
    def __iter__(self):
        return self
    def __next__(self):
        if self.i >= self.n:
            raise StopIteration
        self.i += 1
        return self.i
print(list(It(3)), [v * 2 for v in It(4)], sum(It(10)), 3 in It(5), 9 in It(5))
it = iter(It(2))
print(next(it), next(it))
try:
    next(it)
except StopIteration:
    print("StopIteration")
class Call:
    def __init__(self):
        self.calls = 0
    def __call__(self, *a, **k):
        self.calls += 1
        return (a, sorted(k.items()), self.calls)
cl = Call()
print(cl(1, 2), cl(x=1), callable(cl), callable(Call), callable(5), callable(len), callable(lambda: 0))
class Ctx:
    def __init__(self, name, suppress=False):
        self.name, self.suppress = name, suppress
    def __enter__(self):
        print("enter", self.name)
        return self.name.upper()
    def __exit__(self, t, v, tb):
        print("exit", self.name, t.__name__ if t else None, v.args if v else None)
        return self.suppress
with Ctx("a") as n, Ctx("b") as m:
    print("inside", n, m)
with Ctx("s", True):
    raise ValueError("hidden")
try:
    with Ctx("p"):
        raise KeyError("shown")
except KeyError as e:
    print("propagated", e.args)
def ret_in_with():
    with Ctx("r"):
        return "returned"
print(ret_in_with())
for i in range(3):
    with Ctx("loop%d" % i):
        if i == 1:
            continue
        if i == 2:
            break
class Unhashable:
    def __eq__(self, o):
        return True
try:
    hash(Unhashable())
except TypeError:
    print("TypeError unhashable")
class Plain:
    pass
p1, p2 = Plain(), Plain()
print(p1 == p1, p1 == p2, p1 != p2, hash(p1) == hash(p1), len({p1, p2, p1}))
class NumLike:
    def __int__(self):
        return 42
    def __float__(self):
        return 2.5
print(int(NumLike()), float(NumLike()))
class NotImpl:
    def __add__(self, o):
        return NotImplemented
    def __radd__(self, o):
        return "radd"
class Other:
    def __add__(self, o):
        return NotImplemented
print(5 + NotImpl(), [1] + [NotImpl()] == [1, NotImpl()] or "ne")
try:
    Other() + Other()
except TypeError:
    print("TypeError NotImplemented")
class GetAttr:
    real = 1
    def __getattr__(self, name):
        return "virtual " + name
ga = GetAttr()
print(ga.real, ga.anything, getattr(ga, "x"))
class Desc:
    def __get__(self, obj, owner):
        return "desc for " + type(obj).__name__
class HasDesc:
    d = Desc()
print(HasDesc().d)
class DivM:
    def __divmod__(self, o):
        return ("dm", o)
print(divmod(DivM(), 7))
