# Dicts print and iterate in hash-table slot order, not insertion order. A small
# integer hashes to itself; a dict display is made with as many slots as it has
# items; a dict filled one key at a time starts with 2 slots and grows to 4 when an
# add finds no free slot (the entries are re-added in slot order).
d = {10: "a", 3: "b", 7: "c"}
print(d)
print(list(d.keys()), list(d.values()))
e = {}
for k in [5, 1, 4]:
    e[k] = k
print(e)
