# Dictionaries (printed in sorted order, since the dialect's dict order is the hash
# table's): construction, methods, views, deletion, growth, key types, comparisons.
d = {"b": 2, "a": 1}
d["c"] = 3
d["a"] = 10
print(sorted(d.items()), len(d), d["a"], "a" in d, "z" in d, "z" not in d)
print(d.get("a"), d.get("z"), d.get("z", 5), d.setdefault("a", 0), d.setdefault("n"), sorted(d, key=str))
print(d.pop("n"), d.pop("zz", "dflt"), sorted(d.keys()), sorted(d.values()), len(d.items()))
try:
    d["missing"]
except KeyError as e:
    print("KeyError", e.args)
try:
    d.pop("missing")
except KeyError as e:
    print("KeyError pop", e.args)
try:
    del d["missing"]
except KeyError:
    print("KeyError del")
del d["b"]
print(sorted(d.items()))
e = dict(d)
e.update({"x": 1}, y=2)
e.update([("z", 3), ("a", -1)])
print(sorted(e.items()), sorted(d.items()), e == d, dict(a=1) == {"a": 1}, {} == {}, {1: 2} != {1: 3})
print(sorted(dict([(1, "one"), (2, "two")]).items()), sorted(dict(zip("abc", range(3))).items()), dict() == {})
print(sorted(dict.fromkeys("abc").items()), sorted(dict.fromkeys([1, 2], 0).items()))
k, v = e.popitem()
print(k in e, len(e))
try:
    {}.popitem()
except KeyError:
    print("KeyError popitem")
f = {1: "int", 1.5: "float", "1": "str", (1, 2): "tuple", None: "none", True: "bool?", 2**40: "big"}
print(f[1], f[1.5], f["1"], f[(1, 2)], f[None], f[2**40], f[2**20 * 2**20], len(f))
try:
    {[1]: 2}
except TypeError:
    print("TypeError unhashable")
big = {}
for i in range(500):
    big[i * 7] = i
for i in range(0, 500, 2):
    del big[i * 7]
print(len(big), big[7], big[3493], sum(big.values()), 14 in big, min(big), max(big))
s = {}
for w in "one two three two three three".split():
    s[w] = s.get(w, 0) + 1
print(sorted(s.items()), sorted(s.items(), key=lambda kv: kv[1]))
keys = {str(i): i for i in range(20)}
for i in range(0, 20, 3):
    keys.pop(str(i))
keys["new"] = 99
print(sorted(keys.items()), sum(keys.values()))
nested = {"a": {"b": {"c": 1}}, "l": [1, {"x": 2}]}
print(nested["a"]["b"]["c"], nested["l"][1]["x"], len(nested))
print({1: 2} | {3: 4} == {1: 2, 3: 4}, sorted(({1: 2} | {1: 5}).items()))
g = {"k": 1}
g |= {"j": 2}
print(sorted(g.items()), list({"only": 1}), list({"only": 1}.items()), {"one": [1, 2]}, {5: "x"})
vs = {1: "a", 2: "b"}
kv = vs.keys()
vs[3] = "c"
print(len(kv), 3 in kv, sorted(kv), sorted(vs.values()), sorted(vs.items()))
copy = vs.copy()
copy[1] = "changed"
print(vs[1], copy[1], copy == vs)
