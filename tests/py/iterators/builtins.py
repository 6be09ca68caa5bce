# cpython
# The lazy iterator types: enumerate, filter, map, zip and reversed.
items = ['a', 'b', 'c']
print(list(enumerate(items)), list(enumerate(items, 5)), list(enumerate(iterable=items, start=-1)))
print(list(enumerate("xy", 2 ** 30 - 1)), list(enumerate("xyz", 2 ** 31 - 1)), list(enumerate("ab", 2 ** 70)))
e = enumerate(items)
print(next(e), next(e), iter(e) is e)
print(list(filter(lambda x: x % 2, range(7))), list(filter(None, [0, 1, '', 'x', None, [], [0]])))
print(list(map(abs, [-1, 2, -3])), list(map(lambda a, b: a * b, [1, 2, 3], [4, 5])))
print(list(map(str, range(3))), list(map(pow, [2, 3], [3, 2, 1])))
print(list(zip([1, 2, 3], 'ab')), list(zip()), list(zip(range(3))), list(zip([], [1])))
print(sorted(dict(zip('xyz', range(3))).items()))
print(list(reversed([1, 2, 3])), list(reversed('abc')), list(reversed(range(4))), list(reversed(())))


class Seq:
    def __len__(self):
        return 3

    def __getitem__(self, i):
        return i * 10


print(list(reversed(Seq())))


class WithReversed:
    def __reversed__(self):
        return iter(['own'])


print(list(reversed(WithReversed())))
for bad in [lambda: enumerate(), lambda: map(abs), lambda: filter(None), lambda: reversed(3), lambda: zip(1)]:
    try:
        bad()
    except TypeError:
        print('TypeError')


# Laziness: nothing is taken from the source until asked.
def source():
    for i in range(3):
        print('take', i)
        yield i


m = map(lambda v: v + 100, source())
print('made map')
print(next(m))
z = zip(source(), 'xy')
print(list(z))
# Exceptions from the function propagate.
try:
    list(map(lambda v: 1 // v, [1, 0]))
except ZeroDivisionError:
    print('ZeroDivisionError')
