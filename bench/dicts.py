# Dictionaries: inserts, lookups, updates, deletes, string and integer keys.
check = 0
for rep in range(25):
    d = {}
    for i in range(40000):
        d[i * 7 % 10007] = i + rep
    s = 0
    for i in range(40000):
        s += d.get(i % 10007, 0)
    w = {}
    for i in range(30000):
        k = "k" + str(i % 1500)
        w[k] = w.get(k, 0) + i
    for i in range(0, 1500, 3):
        del w["k" + str(i)]
    check += len(d) + s % 1000003 + len(w) + sum(w.values()) % 1000003 + len(sorted(w)[0])
print("dicts", check)
