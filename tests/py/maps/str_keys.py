# cpython
# Dict keys: strs built at run time find entries stored under interned strings and the
# other way round, strs never equal numbers, equal numbers of other types meet.
d = {}
for i in range(600):
    d["k" + str(i)] = i
print(len(d), all(d["k" + str(i)] == i for i in range(600)))
print(d["k" + "7"], d.get("k" + str(600)), "k1" in d, ("k" + "1") in d)
for i in range(0, 600, 2):
    del d["k" + str(i)]
print(len(d), sorted(d.values())[:4], "k2" in d, "k3" in d)
m = {1: "int", "1": "str", 2.5: "float"}
print(m[1], m[1.0], m[True], m["1"], m[5 / 2], m.get("2.5"), m.get(b"1"))
names = {"name": 1, "x": 2}
key = "".join(["na", "me"])
print(names[key], key in names, names.get("nam" + "e!"))
s = {"a" + str(i) for i in range(100)}
print(len(s), "a50" in s, "a100" in s)
