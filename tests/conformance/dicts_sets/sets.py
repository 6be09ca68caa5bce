# Sets and frozensets (printed sorted): operators, methods, comparisons, hashing.
a = {1, 2, 3, 4}
b = {3, 4, 5}
S = lambda s: sorted(s)
print(S(a | b), S(a & b), S(a - b), S(b - a), S(a ^ b), len(a), 3 in a, 9 in a, 9 not in a)
print(S(a.union(b)), S(a.intersection(b)), S(a.difference(b)), S(a.symmetric_difference(b)), S(a.union([9, 9])))
print(a.issubset(b), {3}.issubset(a), a.issuperset({1, 2}), a.isdisjoint({7, 8}), a.isdisjoint([4]), {1}.issubset([1, 2]))
print({1} < {1}, {1} <= {1}, {1} < {1, 2}, {1, 2} > {1}, {1, 2} >= {1, 2}, {1, 2} == {2, 1}, {1} != {2}, set() == set())
c = set()
c.add(1); c.add(2); c.add(2); c.update([3, 4], {5}); c.discard(1); c.discard(99); c.remove(2)
print(S(c), len(c))
try:
    c.remove(99)
except KeyError as e:
    print("KeyError", e.args)
n = len(c)
x = c.pop()
print(len(c) == n - 1, x not in c)
c.clear()
print(c, len(c), bool(c), bool({0}))
try:
    set().pop()
except KeyError:
    print("KeyError pop")
d = {1, 2, 3}
d |= {4}; d &= {1, 2, 4, 5}; d -= {1}; d ^= {2, 9}
print(S(d))
d.difference_update({9}, [4]); print(S(d))
e = {1, 2, 3}; e.intersection_update({2, 3, 4}); print(S(e))
e = {1, 2, 3}; e.symmetric_difference_update({3, 4}); print(S(e))
e = {1, 2, 3}; e.difference_update(e); print(e)
e = {1, 2}; e.intersection_update(e); print(S(e))
fa = frozenset([1, 2, 3])
fb = frozenset([2, 3, 4])
print(S(fa | fb), S(fa & fb), S(fa - fb), type(fa | fb).__name__, type(fa.union([5])).__name__, type(fa.copy()).__name__)
print(fa == {1, 2, 3}, {1, 2, 3} == fa, frozenset() == set(), hash(frozenset([1, 2])) == hash(frozenset([2, 1])))
print(frozenset(), set(), frozenset([7]), {7}, set("aab") == {"a", "b"}, S(set("hello")), S(frozenset(range(3))))
fz = fa
fz |= {9}
print(S(fa), S(fz), fz is fa)
dd = {fa: "frozen", frozenset(): "empty"}
print(dd[frozenset([3, 2, 1])], dd[frozenset()])
try:
    hash({1})
except TypeError:
    print("TypeError hash set")
try:
    {[1, 2]}
except TypeError:
    print("TypeError unhashable")
try:
    {1, 2} | [3]
except TypeError:
    print("TypeError set | list")
print(S({x % 7 for x in range(50)}), S({(i, j) for i in range(2) for j in range(2)}), {1, 1.0, True} == {1})
big = set(range(0, 1000, 3))
big2 = set(range(0, 1000, 5))
print(len(big), len(big2), len(big & big2), len(big | big2), sum(big & big2), min(big ^ big2), max(big - big2))
for i in range(0, 1000, 6):
    big.discard(i)
print(len(big), 3 in big, 6 in big, S(big)[:5])
