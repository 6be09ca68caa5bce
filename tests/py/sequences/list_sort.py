# cpython
# Sorting: ints (small and big, negative), strings, tuples, reverse, key functions,
# sorted() over any iterable. Keys are unique wherever order could depend on stability.
print(sorted([]), sorted([1]), sorted([2, 1]), sorted([1, 2, 3]), sorted([3, 2, 1]))
print(sorted([5, -3, 2**40, -2**35, 0, 7, 2**30, -1]))
print(sorted([2**30 - 1, -2**30, 0, -1, 1, 2**30 - 2, -2**30 + 1]), sorted([2**30 - 1, -2**30, 5, 5, -1], reverse=True))
print(sorted(["pear", "apple", "fig", "banana", ""]), sorted("hello"))
print(sorted([(2, 'b'), (1, 'z'), (2, 'a'), (1, 'y')]))
print(sorted([3, 1, 2], reverse=True), sorted([3, 1, 2], reverse=False))
print(sorted(range(10), key=lambda x: (x % 3, x)))
print(sorted(range(0, 6), key=lambda x: -x), sorted(range(-5, 0), key=abs))
print(sorted((3, 1, 2)), sorted({3, 1, 2}), sorted({'b': 1, 'a': 2}), sorted(range(5, 0, -1)))

# many sizes and patterns against a simple insertion sort
def slow(xs):
    out = []
    for x in xs:
        i = len(out)
        while i > 0 and out[i - 1] > x:
            i -= 1
        out.insert(i, x)
    return out

seed = 12345
def rnd():
    global seed
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed % 2000 - 1000

bad = 0
checked = 0
for n in [0, 1, 2, 3, 5, 8, 13, 50, 200]:
    patterns = [list(range(n)), list(range(n, 0, -1)), [7] * n, [i % 3 for i in range(n)],
                [(i * 7919) % 101 for i in range(n)], [rnd() for i in range(n)],
                [(-1) ** i * (2**30 - 1 - i % 5) for i in range(n)],
                [rnd() * 1000003 if i % 17 else 2**31 for i in range(n)]]
    for p in patterns:
        for rev in [False, True]:
            a = p[:]
            a.sort(reverse=rev)
            want = slow(p)
            if rev:
                want.reverse()
            checked += 1
            if a != want:
                bad += 1
                print('mismatch', n, p, a)
print(checked, bad)

a = [3, 1, 2]
print(a.sort(), a)
a.sort(key=lambda x: -x)
print(a)
a.sort(key=None, reverse=True)
print(a)
