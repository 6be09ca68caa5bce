# cpython
# Slice objects: construction, attributes, printing, indices() against a table of lengths.
s = slice(5)
print(s, s.start, s.stop, s.step, slice(1, 2), slice(1, 2, 3), slice(None, None, -1), slice('a', [1]))
vals = [None, -12, -6, -5, -4, -1, 0, 1, 3, 4, 5, 6, 12]
steps = [None, 1, 2, 5, -1, -2, -5]
for n in [0, 1, 5]:
    total = 0
    k = 0
    sample = []
    for a in vals:
        for b in vals:
            for c in steps:
                r = slice(a, b, c).indices(n)
                total += (r[0] * 7 + r[1] * 3 + r[2]) * (k % 11 + 1)
                if k % 61 == 0:
                    sample.append(r)
                k += 1
    print(n, k, total, sample)
print(slice(None, None, -1).indices(5), slice(-100, 100).indices(3), slice(2**40, -2**40, -1).indices(4))
try:
    slice(1, 2, 0).indices(3)
except ValueError:
    print('ValueError')
print([0, 1, 2, 3, 4][slice(1, None, 2)], "abcdef"[slice(-2, None)], (1, 2, 3)[slice(2)])
