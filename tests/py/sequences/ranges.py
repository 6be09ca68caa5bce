# cpython
# Ranges: lengths, iteration, indexing and slicing over a table of bounds, attributes,
# printing, membership; values near the word's limits.
vals = [-7, -3, -1, 0, 1, 2, 5, 10]
steps = [-5, -2, -1, 1, 2, 3, 7]
count = 0
bad = 0
for start in vals:
    for stop in vals:
        for step in steps:
            r = range(start, stop, step)
            items = list(r)
            count += 1
            ok = len(r) == len(items) and bool(r) == bool(items)
            for i in range(-len(items), len(items)):
                ok = ok and r[i] == items[i]
            for sl in [slice(None), slice(1, None), slice(None, -1), slice(None, None, -1), slice(1, 4, 2),
                       slice(-2, None, -3), slice(100, -100, -1)]:
                ok = ok and list(r[sl]) == items[sl]
            for v in [-8, -3, 0, 1, 4, 9]:
                ok = ok and ((v in r) == (v in items))
            if not ok:
                bad += 1
                print('mismatch', start, stop, step)
print(count, bad)
print(range(10), range(1, 5), range(0, 10, 2), range(5, 0, -1), range(10)[2:8:2], range(10)[::-1])
r = range(3, 30, 4)
print(r.start, r.stop, r.step, len(r), r[-1], list(r))
print(len(range(0, 10, -1)), list(range(0)), list(range(-3)), list(range(2, 2)))
big = 2**31 - 1
print(list(range(big - 3, big)), list(range(-big, -big + 3)), list(range(big - 1, big - 7, -2)))
print(list(range(big - 2, big, 5)), list(range(-big + 1, -big, -3)), len(range(-2**30, 2**30 - 1)))
for i in [10, -11]:
    try:
        range(10)[i]
    except IndexError:
        print('IndexError')
print(range(5) == range(5), range(0) == range(2, 2), range(1, 5, 10) == range(1, 2), range(3) == range(4))
print(sum(range(101)), max(range(7)), min(range(3, 9)), sorted(range(3, 0, -1)), tuple(range(3)))
