# The interpreter's short paths for calls, names and instance attributes against the
# general ones: argument counts around the inline binder's limits, defaults, closures,
# methods, generators; names whose table changes under a running loop; instance members
# and class functions next to everything the general attribute lookup handles.


def show(what, fun):
    try:
        print(what, fun())
    except Exception as e:
        print(what, type(e).__name__, e)


# ---- calls: positional values only, around the defaults and the parameter count ----
def p0():
    return ()
def p3(a, b, c):
    return (a, b, c)
def d2(a, b=20, c=30):
    return (a, b, c)
def mixed(a, b=2, *args, **kw):
    return (a, b, args, sorted(kw.items()))
def kwo(a, *, k=5):
    return (a, k)
def kwo_req(a, *, k):
    return (a, k)

for what, fun in [
    ("p0()", lambda: p0()),
    ("p0(1)", lambda: p0(1)),
    ("p3(1, 2, 3)", lambda: p3(1, 2, 3)),
    ("p3(1, 2)", lambda: p3(1, 2)),
    ("p3(1, 2, 3, 4)", lambda: p3(1, 2, 3, 4)),
    ("d2(1)", lambda: d2(1)),
    ("d2(1, 2)", lambda: d2(1, 2)),
    ("d2(1, 2, 3)", lambda: d2(1, 2, 3)),
    ("d2()", lambda: d2()),
    ("d2(1, 2, 3, 4)", lambda: d2(1, 2, 3, 4)),
    ("d2(1, c=3)", lambda: d2(1, c=3)),
    ("mixed(1)", lambda: mixed(1)),
    ("mixed(1, 2, 3, x=4)", lambda: mixed(1, 2, 3, x=4)),
    ("kwo(1)", lambda: kwo(1)),
    ("kwo(1, k=2)", lambda: kwo(1, k=2)),
    ("kwo(1, 2)", lambda: kwo(1, 2)),
    ("kwo_req(1)", lambda: kwo_req(1)),
]:
    show(what, fun)

# Defaults are the function's own, evaluated once.
def counter(n, acc=[]):
    acc.append(n)
    return len(acc)
print("defaults", counter(1), counter(2), counter(3, []), counter(4))


# ---- closures: cells made from parameters, counts with the cells in front ----
def make(step):
    total = 0
    def add(v, w=1):
        nonlocal total
        total += v * step * w
        return total
    return add
acc = make(3)
print("closure", acc(1), acc(2), acc(2, 10))
show("closure()", lambda: acc())
show("closure(1, 2, 3)", lambda: acc(1, 2, 3))
def param_cell(x):
    def get():
        return x
    x += 1
    return get
print("parameter cell", param_cell(41)())


# ---- methods: through LOAD_METHOD, bound-method objects, class attributes ----
class Base:
    kind = "base"
    def m(self, a, b=2):
        return ("Base.m", a, b)
    def only_base(self):
        return "only_base"
class Sub(Base):
    def m(self, a):
        return ("Sub.m", a)
    @staticmethod
    def st(x):
        return ("static", x)
    @classmethod
    def cm(cls, x):
        return ("class", cls.__name__, x)

o = Sub()
b = Base()
for what, fun in [
    ("o.m(1)", lambda: o.m(1)),
    ("b.m(1)", lambda: b.m(1)),
    ("b.m(1, 3)", lambda: b.m(1, 3)),
    ("o.m()", lambda: o.m()),
    ("o.m(1, 2)", lambda: o.m(1, 2)),
    ("o.only_base()", lambda: o.only_base()),
    ("o.st(1)", lambda: o.st(1)),
    ("o.cm(1)", lambda: o.cm(1)),
    ("o.kind", lambda: o.kind),
    ("o.missing", lambda: o.missing),
    ("o.__class__", lambda: o.__class__.__name__),
    ("Sub.m(o, 5)", lambda: Sub.m(o, 5)),
]:
    show(what, fun)
bm = o.m
print("bound", bm(7), bm == o.m, bm.__name__)

# A member shadows the class function until deleted; a function stored on the instance is
# not bound; a function added to the class later binds.
o.m = lambda *a: ("member", a)
print("member", o.m(1), o.m is o.m)
del o.m
print("after del", o.m(1))
show("del again", lambda: exec("del o.m", globals()))
def late(self, x):
    return ("late", x)
Sub.late = late
print("late", o.late(9))
o.x = 1
o.x = 2
del o.x
show("deleted member", lambda: o.x)
o.x = 3
print("members", sorted(o.__dict__.items()))

# __getattr__ answers only what is missing.
class Dyn:
    def __init__(self):
        self.here = "here"
    def __getattr__(self, name):
        return ("dyn", name)
d = Dyn()
print("getattr", d.here, d.nothere)

# Properties and descriptors keep their hooks.
class Prop:
    def __init__(self):
        self._v = 0
    @property
    def v(self):
        return ("get", self._v)
    @v.setter
    def v(self, value):
        self._v = value * 10
p = Prop()
p.v = 4
print("property", p.v, p._v)
class Desc:
    def __get__(self, obj, cls):
        return ("desc", type(obj).__name__)
class HasDesc:
    d = Desc()
    def f(self):
        return "f"
h = HasDesc()
h.y = 1
h.y = 2
print("descriptor", h.d, h.f(), h.y)

# A subclass of a native type: native members answer for the native object.
class L(list):
    def total(self):
        return sum(self)
l = L()
l.append(3)
l.append(4)
l.tag = "t"
print("native base", l.total(), len(l), l.tag)


# ---- names: loads and stores while the tables change ----
g = 1
def read_g():
    return g
def write_g(v):
    global g
    g = v
vals = [read_g()]
write_g(2)
vals.append(read_g())
for i in range(200):  # grows the module's table: every name moves
    globals()["filler%d" % i] = i
vals.append(read_g())
write_g(3)
vals.append((read_g(), globals()["g"]))
del g
show("deleted global", read_g)
globals()["g"] = 4
vals.append(read_g())
print("globals", vals)
# A builtin shadowed by a global, then uncovered again.
def use_len():
    return len("abc")
r = [use_len()]
len = lambda s: "shadow"
r.append(use_len())
del len
r.append(use_len())
print("builtins", r)
# Class bodies read and write their own namespace first.
x = "module"
class Body:
    x = "class"
    y = x
    x = x + "!"
    z = x
print("class body", Body.y, Body.z, x)
ns = {"q": 1}
exec("q = q + 1\nfor i in range(3):\n    q = q * 2\n", ns)
print("exec", ns["q"])


# ---- generators: binding at the call, errors inside, recursion through frames ----
def gen(a, b=2):
    yield a
    yield b
print("gen", list(gen(1)), list(gen(1, 3)))
show("gen()", lambda: gen())
def raiser(n):
    yield n
    raise ValueError("inside %d" % n)
it = raiser(5)
print("next", next(it))
show("raised", lambda: next(it))
show("finished", lambda: next(it))
def deleg():
    r = yield from gen(7)
    yield ("done", r)
print("yield from", list(deleg()))
