# The board's sort: an unstable quicksort that calls the key on every comparison, and
# detects a key function that changes the list.
calls = []
def key(x):
    calls.append(x)
    return x
a = [5, 3, 8, 1, 9, 2, 7]
a.sort(key=key)
print(a, len(calls) > len(a), sorted(set(calls)) == sorted(a))

# Unstable: equal keys need not keep their order, but the keys come out sorted.
pairs = [(i % 3, i) for i in range(12)]
pairs.sort(key=lambda p: p[0])
print([p[0] for p in pairs], sorted([p[1] for p in pairs]) == list(range(12)))

# reverse counts an element as less when `<` is False: the order is reversed at once.
print(sorted([3, 1, 2], reverse=True), sorted([(1, 'b'), (1, 'a'), (0, 'z')], reverse=True))

def attempt(f):
    try:
        return f()
    except Exception as e:
        return repr(e).split('(')[0] + ': ' + str(e)

# A key or comparison that changes the length or storage of the list is detected (no item
# outside the list is ever read or written).
b = list(range(10, 0, -1))
def shrinking(x):
    if len(b) > 5:
        b.pop()
    return x
print(attempt(lambda: b.sort(key=shrinking)), len(b))
c = list(range(20, 0, -1))
def growing(x):
    c.append(0)
    return x
print(attempt(lambda: c.sort(key=growing)), len(c))
d = [3, 2, 1]
print(attempt(lambda: d.sort(key=lambda x: d.clear())), d)
print(attempt(lambda: sorted([3, 1], lambda x: x)))
print(attempt(lambda: [1, 2].sort(lambda x: x)))
print(attempt(lambda: sorted([1, 'a'])))
e = [2, 1]
e.sort(key=lambda x: e.reverse() or x)
print(sorted(e))
