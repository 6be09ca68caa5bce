# cpython
# List operators: + * comparisons, in, truth, len; lists never equal tuples.
a = [1, 2, 3]
print(a + [4], [] + [], a * 2, 2 * a, a * 0, a * -3, [] * 5, [[0]] * 3)
b = a
b += (4, 5)
b += range(2)
print(a, b is a)
try:
    a + (1,)
except TypeError:
    print('TypeError')
c = [0] * 3
c[0] = 1
print(c)

pairs = [([], []), ([], [1]), ([1], []), ([1, 2], [1, 2, 3]), ([1, 2, 3], [1, 2]), ([1, 2], [1, 3]),
         ([2], [1, 9]), ([1, [2, 3]], [1, [2, 4]]), (['a'], ['b'])]
for x, y in pairs:
    print(x, y, x == y, x != y, x < y, x <= y, x > y, x >= y)
print([1, 2] == (1, 2), [1, 2] != (1, 2), [] == (), (1, 2) == [1, 2])
try:
    [1] < (1,)
except TypeError:
    print('TypeError')
print(2 in [1, 2], 5 in [1, 2], [1] in [[1]], 5 not in [], 1.0 in [1])
print(bool([]), bool([0]), len([]), len([1, 2]))
nested = [[1, [2, [3]]], (4, 5)]
print(nested, nested == [[1, [2, [3]]], (4, 5)], str([None, True, 'x', 1.5]))
