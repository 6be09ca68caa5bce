# brindle-args: --ram 2000000
# Dict and set slot order against a model of the map algorithm: open addressing from
# hash mod size, linear probing, tombstones kept only when the next slot is used, growth
# along the size list only when an add finds no free slot, re-adding in slot order.
# Iteration walks the slots, so the order of list(d) is the table itself. The model runs
# the same comparisons in the same order, so a counting __eq__ must be called equally
# often by the real tables and by the model.
import sys

MASK = (sys.maxsize << 1) | 1
SIZES = [0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167, 223, 293, 389,
         521, 691, 919, 1223, 1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907]
TOMB = object()
EMPTY = object()  # not None: None is one of the keys


def next_size(x):
    for s in SIZES:
        if s >= x:
            return s
    return (x + x // 2) | 1


class Model:
    def __init__(self, is_set=False):
        self.keys = []
        self.vals = []
        self.used = 0
        self.is_set = is_set

    def rehash(self):
        old = [(k, v) for k, v in zip(self.keys, self.vals) if k is not EMPTY and k is not TOMB]
        n = next_size(len(self.keys) + 1)
        self.keys = [EMPTY] * n
        self.vals = [None] * n
        for k, v in old:
            pos = (hash(k) & MASK) % n
            while self.keys[pos] is not EMPTY:
                pos = (pos + 1) % n
            self.keys[pos] = k
            self.vals[pos] = v
        self.used = len(old)

    def find(self, key):
        n = len(self.keys)
        if n == 0:
            return -1
        start = (hash(key) & MASK) % n
        pos = start
        while True:
            k = self.keys[pos]
            if k is EMPTY:
                return -1
            if k is not TOMB and (k is key or k == key):
                return pos
            pos = (pos + 1) % n
            if pos == start:
                return -1

    def store(self, key, val):
        while True:
            pos = self.find(key)
            if pos >= 0:
                if not self.is_set:
                    self.vals[pos] = val
                return
            n = len(self.keys)
            if n:
                start = (hash(key) & MASK) % n
                pos = start
                while True:
                    if self.keys[pos] is EMPTY or self.keys[pos] is TOMB:
                        self.keys[pos] = key
                        self.vals[pos] = val
                        self.used += 1
                        return
                    pos = (pos + 1) % n
                    if pos == start:
                        break
            self.rehash()

    def remove_at(self, pos):
        n = len(self.keys)
        self.keys[pos] = EMPTY if self.keys[(pos + 1) % n] is EMPTY else TOMB
        self.used -= 1

    def remove(self, key):
        pos = self.find(key)
        if pos >= 0:
            self.remove_at(pos)
        return pos >= 0

    def popitem(self):
        # dict.popitem: the lowest slot always becomes a tombstone.
        for pos, k in enumerate(self.keys):
            if k is not EMPTY and k is not TOMB:
                self.keys[pos] = TOMB
                self.used -= 1
                return k, self.vals[pos]

    def pop_first(self):
        # set.pop: the lowest slot, by the tombstone rule.
        for pos, k in enumerate(self.keys):
            if k is not EMPTY and k is not TOMB:
                self.remove_at(pos)
                return k

    def order(self):
        return [k for k in self.keys if k is not EMPTY and k is not TOMB]

    def items(self):
        return [(k, v) for k, v in zip(self.keys, self.vals) if k is not EMPTY and k is not TOMB]


failures = []


def fail(what):
    if what not in failures:
        failures.append(what)


def check(name, d, m):
    if isinstance(d, dict):
        same = list(d.items()) == m.items()
    else:
        same = list(d) == m.order()
    if not same or len(d) != m.used:
        fail(name)


def run_dict(name, ops):
    d = {}
    m = Model()
    for op, key in ops:
        if op == "set":
            d[key] = len(d)
            m.store(key, d[key])
        elif op == "del":
            present = key in d
            if present:
                del d[key]
            if m.remove(key) != present:
                fail(name + ": presence")
        elif op == "get":
            if d.get(key, None) != (m.vals[m.find(key)] if m.find(key) >= 0 else None):
                fail(name + ": get")
        elif op == "popitem":
            if d:
                if d.popitem() != m.popitem():
                    fail(name + ": popitem")
    check(name, d, m)
    return d, m


def run_set(name, ops):
    s = set()
    m = Model(is_set=True)
    for op, key in ops:
        if op == "set":
            s.add(key)
            m.store(key, None)
        elif op == "del":
            s.discard(key)
            m.remove(key)
        elif op == "get":
            if (key in s) != (m.find(key) >= 0):
                fail(name + ": in")
        elif op == "popitem":
            if s:
                if s.pop() is not m.pop_first():
                    fail(name + ": pop")
    check(name, s, m)
    return s, m


def lcg(seed):
    while True:
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        yield seed


def heap_str(i):
    return "k" + str(i)


# Str keys cluster: their hashes are one byte, so hundreds of keys share the slots after
# 1..255 and runs wrap around the end of tables of 293 and 389 slots.
cases = []
ops = [("set", heap_str(i)) for i in range(700)]
ops += [("del", heap_str(i)) for i in range(0, 700, 3)]
ops += [("get", heap_str(i)) for i in range(0, 720, 7)]
ops += [("set", heap_str(i)) for i in range(0, 700, 6)]
ops += [("set", "n" + str(i)) for i in range(100)]
cases.append(("str keys, deletes and reinserts", ops))

ops = [("set", heap_str(i)) for i in range(280)]
ops += [("del", heap_str(i)) for i in range(1, 280, 2)]
ops += [("set", heap_str(i)) for i in range(280, 420)]
ops += [("popitem", None)] * 20
ops += [("get", heap_str(i)) for i in range(420)]
cases.append(("str keys wrapping around", ops))

rnd = lcg(7)
ops = []
for _ in range(3000):
    r = next(rnd)
    key = r % 500
    kind = (r >> 12) % 5
    if kind == 0:
        key = heap_str(key)
    elif kind == 1:
        key = -key
    elif kind == 2:
        key = key * 1223
    ops.append((("set", "set", "del", "get")[(r >> 16) % 4], key))
cases.append(("mixed ints and strs at random", ops))

# Interned strings (literals) next to equal strs built at run time.
names = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa"]
ops = [("set", n) for n in names]
ops += [("set", heap_str(i)) for i in range(200)]
ops += [("get", "".join(["al", "pha"])), ("del", "".join(["ga", "mma"])), ("set", "gam" + "ma")]
ops += [("del", n) for n in names[::2]]
ops += [("set", n + "!") for n in names]
cases.append(("interned and built strs", ops))

# Keys whose comparisons are not simple: floats, tuples, big ints, True, None.
ops = [("set", i) for i in range(150)]
ops += [("set", i + 0.5) for i in range(60)]
ops += [("set", (i, "t")) for i in range(60)]
ops += [("set", 10 ** 20 + i) for i in range(20)]
ops += [("set", True), ("set", None), ("set", 2.0), ("get", 1), ("get", 1.0), ("del", 3.0)]
ops += [("get", (5, "t")), ("del", (6, "t")), ("get", 10 ** 20 + 3), ("del", 10 ** 20 + 4)]
ops += [("set", heap_str(i)) for i in range(100)]
cases.append(("numbers of several types, tuples", ops))

for name, ops in cases:
    run_dict("dict: " + name, ops)
    run_set("set: " + name, ops)


# A key class with a counting __eq__: its comparisons are visible, so lookups must make
# exactly the comparisons of the probe sequence.
class K:
    calls = 0

    def __init__(self, h, n):
        self.h = h
        self.n = n

    def __hash__(self):
        return self.h

    def __eq__(self, other):
        K.calls += 1
        return isinstance(other, K) and self.n == other.n


def counted(fn):
    K.calls = 0
    fn()
    return K.calls


objs = [K(i % 40, i) for i in range(120)]
d = {}
m = Model()
s = set()
ms = Model(is_set=True)
for i in range(200):
    d[heap_str(i)] = i
    m.store(heap_str(i), i)
    s.add(heap_str(i))
    ms.store(heap_str(i), None)
for o in objs:
    d[o] = o.n
    m.store(o, o.n)
    s.add(o)
    ms.store(o, None)
probes = [heap_str(i) for i in range(0, 260, 5)] + list(range(0, 80, 3)) + ["alpha", "beta"]
probes += [K(i % 40, i) for i in range(0, 130, 4)] + objs[::7]
real = counted(lambda: [d.get(p) for p in probes])
model = counted(lambda: [m.find(p) for p in probes])
if real != model or real == 0:
    fail("dict __eq__ calls %d, model %d" % (real, model))
real = counted(lambda: [p in s for p in probes])
model = counted(lambda: [ms.find(p) for p in probes])
if real != model or real == 0:
    fail("set __eq__ calls %d, model %d" % (real, model))
real = counted(lambda: [d.pop(heap_str(i), None) for i in range(0, 200, 9)])
model = counted(lambda: [m.remove(heap_str(i)) for i in range(0, 200, 9)])
if real != model:
    fail("pop __eq__ calls %d, model %d" % (real, model))
check("dict with counted keys", d, m)
check("set with counted keys", s, ms)

# Copies keep the slots, and go on behaving like the original.
d2 = d.copy()
m2 = Model()
m2.keys = list(m.keys)
m2.vals = list(m.vals)
m2.used = m.used
for i in range(300, 400):
    d2[heap_str(i)] = i
    m2.store(heap_str(i), i)
for i in range(0, 200, 4):
    d2.pop(heap_str(i), None)
    m2.remove(heap_str(i))
check("dict copy", d2, m2)
check("dict after its copy changed", d, m)
s2 = s.copy()
ms2 = Model(is_set=True)
ms2.keys = list(ms.keys)
ms2.vals = list(ms.vals)
ms2.used = ms.used
for i in range(300, 400):
    s2.add(heap_str(i))
    ms2.store(heap_str(i), None)
for i in range(0, 200, 4):
    s2.discard(heap_str(i))
    ms2.remove(heap_str(i))
check("set copy", s2, ms2)
check("set after its copy changed", s, ms)

print("cases", len(cases) * 2 + 6)
print("failures", failures)
