# cpython
# List slicing: loads over a table of bounds and steps, step-1 stores and deletes,
# assignment from the list itself, deletion by index.
bounds = [None, 0, 1, 2, 5, 6, 7, -1, -2, -6, -7, -100, 100]
steps = [None, 1, 2, 3, -1, -2, -3, 7, -7]
for n in range(0, 7, 3):
    a = list(range(n))
    count = 0
    total = 0
    sample = []
    for start in bounds:
        for stop in bounds:
            for step in steps:
                x = a[start:stop:step]
                k = 0
                for v in x:
                    k = k * 7 + v + 1
                total += k * (count % 13 + 1) + len(x)
                if count % 37 == 0:
                    sample.append(x)
                count += 1
    print(n, count, total, sample)

# step-1 stores: shrinking, growing, same size, inserting, appending
cases = [(0, 0, []), (0, 0, [9]), (1, 3, []), (1, 3, [7]), (1, 3, [7, 8]), (1, 3, [7, 8, 9, 10]),
         (-2, None, [0]), (None, None, []), (5, 100, [1, 2]), (3, 1, [5]), (-100, 2, (4, 4))]
for start, stop, value in cases:
    a = [0, 1, 2, 3, 4]
    a[start:stop] = value
    print(start, stop, value, a)

# deletes
for start, stop in [(0, 2), (1, -1), (None, None), (3, 1), (-2, None), (10, 20)]:
    a = list(range(6))
    del a[start:stop]
    print(start, stop, a)
a = list(range(5))
del a[0]
del a[-1]
print(a)
try:
    del a[10]
except IndexError:
    print('IndexError')

# assignment from the list itself, extend by itself
for start, stop in [(0, 0), (1, 1), (0, 3), (2, 3), (None, None), (3, None)]:
    a = [1, 2, 3]
    a[start:stop] = a
    print(a)
a = [1, 2]
a.extend(a)
a += a
print(a)
a = [1, 2, 3]
a[1:] = a[:2]
print(a)

# item store and negative indices
a = [1, 2, 3]
a[0] = 'a'
a[-1] = 'c'
print(a, a[-3], a[2])
for i in [3, -4]:
    try:
        a[i] = 0
    except IndexError:
        print('IndexError', i)
