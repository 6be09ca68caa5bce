# cpython
# set and frozenset: construction, methods, operators, comparisons, hashing. Items are
# shown sorted (the print order of sets is the table's).
def show(s):
    return sorted(s)

def ename(e):
    return repr(e).split('(')[0]

a = {1, 2, 3}
b = set([3, 4, 5, 3])
print(show(a), show(b), len(a), len(b), show(set()), show(set('abca')), show(frozenset(range(4))))
print(show(a | b), show(a & b), show(a - b), show(a ^ b), show(b - a))
print(show(a.union([9])), show(a.intersection([2, 3, 9])), show(a.difference([1], (2,))), show(a.symmetric_difference([1, 7])))
print(a.isdisjoint([7, 8]), a.isdisjoint([3]), a.issubset([1, 2, 3, 4]), a.issubset([1]), a.issuperset([1, 2]), a.issuperset(b))
print({1} < {1}, {1} <= {1}, {1} < {1, 2}, {1, 2} > {1}, {1, 2} >= {1, 2}, {1} > {2}, {1} == {1}, {1} != {2})
print({1, 2} == frozenset([2, 1]), frozenset([2, 1]) == {1, 2}, {1} == [1], frozenset() == set())
print(hash(frozenset([1, 2])) == hash(frozenset([2, 1])), hash(frozenset()) == hash(frozenset()))
print({frozenset([1]): 'x'}[frozenset([1])], frozenset([1]) in {frozenset([1])})
try:
    hash({1})
except TypeError:
    print('TypeError hash')
try:
    {1, 2} | [3]
except TypeError:
    print('TypeError |')

s = {1, 2}
s.add(3)
s.add(3)
s.discard(1)
s.discard(99)
print(show(s))
s.remove(2)
try:
    s.remove(2)
except KeyError as e:
    print('KeyError', e.args)
s.update([5, 6], (7,), range(8, 10))
print(show(s))
x = s.pop()
print(x not in s, len(s))
s.clear()
print(show(s), len(s), bool(s), bool({0}))
try:
    s.pop()
except KeyError:
    print('KeyError pop')

s = {1, 2, 3, 4}
s.difference_update([1], [2])
print(show(s))
s.intersection_update([3, 9])
print(show(s))
s.symmetric_difference_update([3, 5])
print(show(s))
s = {1, 2}
s.difference_update(s)
print(show(s))
s = {1, 2}
s.intersection_update(s)
print(show(s))

s = {1}
t = s
t |= {2}
t &= {2, 3}
t ^= {4}
t -= {2}
print(show(s), t is s)
f = frozenset([1])
g = f
g |= {2}
print(show(f), show(g), g is f)

c = a.copy()
c.add(100)
print(show(a), show(c), show(frozenset([1]).copy()))
print(2 in a, 9 in a, 2 not in a, [] in a if False else 0)
try:
    [] in a
except TypeError:
    print('TypeError unhashable')
print(show({i * i for i in range(6)}), show({x for x in 'hello'}), show({(1, 2), (1, 2)}))
print(sum({1, 2, 3}), max({4, 1}), min(frozenset([4, 1])), sorted({3: 0, 1: 0}.keys()))
print(show(frozenset([1, 2]).union([3])), show(frozenset([1]).difference([1])))
