# cpython
# Iterating objects that only have __getitem__, and iterator classes with __next__.
class Three:
    def __getitem__(self, i):
        if i >= 3:
            raise IndexError
        return 'item%d' % i


print(list(Three()), [x for x in Three()], 'item1' in Three(), tuple(Three()))
a, b, c = Three()
print(a, b, c)


class StopsWithStop:
    def __getitem__(self, i):
        if i == 2:
            raise StopIteration
        return i


print(list(StopsWithStop()))


class Fails:
    def __getitem__(self, i):
        if i == 1:
            raise KeyError('other errors propagate')
        return i


try:
    for v in Fails():
        print('got', v)
except KeyError as e:
    print('KeyError', e.args)


class Countdown:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n == 0:
            raise StopIteration
        self.n -= 1
        return self.n


print(list(Countdown(3)), sum(Countdown(4)), max(Countdown(5)))
it = iter(Countdown(2))
print(next(it), next(it), next(it, 'end'))


class IterByGenerator:
    def __init__(self, items):
        self.items = items

    def __iter__(self):
        for x in self.items:
            yield x * 2


print(list(IterByGenerator([1, 2])), sorted(IterByGenerator([3, 1, 2])))
try:
    iter(object())
except TypeError:
    print('TypeError not iterable')
