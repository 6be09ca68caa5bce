# The iterator protocol: iter() of built-in types, exhaustion, laziness and the order
# in which zip/map/filter/enumerate pull items.
log = []
def src(tag, n):
    for i in range(n):
        log.append("%s%d" % (tag, i))
        yield i
z = zip(src("a", 3), src("b", 2))
print(log)
print(list(z), log)
log.clear()
it = iter([1, 2, 3])
print(list(zip(it, range(2))), list(it))
m = map(lambda v: v * 10, src("m", 3))
print(next(m), log)
print(list(m), log)
f = filter(lambda v: v % 2, src("f", 5))
print(next(f), next(f), list(f))
e = enumerate(src("e", 2), 100)
print(next(e), list(e))
for label, obj in [("list", [1, 2]), ("tuple", (3,)), ("str", "ab"), ("bytes", b"cd"), ("dict", {4: 0}),
                   ("set", {5}), ("range", range(2)), ("bytearray", bytearray(b"z")), ("frozenset", frozenset([6])),
                   ("values", {7: 1}.values()), ("items", {8: 1}.items()), ("keys", {9: 1}.keys())]:
    i1 = iter(obj)
    print(label, list(i1), list(i1))
it2 = iter(range(3))
print(iter(it2) is it2, next(it2), list(it2))
try:
    next(it2)
except StopIteration:
    print("exhausted")
class Idx:
    def __getitem__(self, i):
        if i > 2:
            raise IndexError
        return i * 10
print(list(Idx()), 20 in Idx(), list(enumerate(Idx())))
gen = (v for v in range(3))
print(list(gen), list(gen), sum(v for v in []))
def reuse():
    data = [1, 2, 3]
    it = iter(data)
    data.append(4)
    return list(it)
print(reuse())
