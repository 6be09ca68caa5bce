# The board's sets: printing in table-slot order, the pop message, intersection always
# giving a set, symmetric_difference_update taking items one by one, frozenset() of a
# frozenset giving a new object.
def attempt(f):
    try:
        return f()
    except Exception as e:
        return repr(e).split('(')[0] + ': ' + str(e)
print(set(), frozenset(), frozenset([1]), {1}, {1, 2, 3}, {3, 2, 1}, {5, 10})
s = set()
for i in [1, 2, 3, 17]:
    s.add(i)
print(s, frozenset(s))
print(attempt(lambda: set().pop()))
print(attempt(lambda: {1} - [1]))
print(attempt(lambda: set([1], [2])))
print(attempt(lambda: set(x=1)))
fs = frozenset([1, 2])
i = fs.intersection([2])
print(i, fs.union([3]), fs.copy(), fs.difference([1]), fs.symmetric_difference([5]))
print(fs & {2}, fs | {3}, fs - {1})
s = {1}
s.symmetric_difference_update([2, 2])
print(s)
s.symmetric_difference_update([2, 2, 2])
print(s)
print(frozenset(fs) is fs, frozenset(fs) == fs)
print(attempt(lambda: {[1]}), attempt(lambda: {1}.add([])))
# Nested frozensets: each level hashes the one inside it, so the native stack check stops
# the nesting.
def nest():
    n = frozenset()
    for k in range(3000):
        n = frozenset([n])
    return n
print(attempt(lambda: hash(nest())))
