# cpython
# dict(), dict.update, dict.fromkeys and OrderedDict take any iterable: Python iterators,
# generators and objects with only __getitem__, as well as native sequences; an instance
# of a Python subclass of dict or OrderedDict gives its entries as a dict does.
from collections import OrderedDict


class Pairs:
    # An iterator written in Python.
    def __init__(self, items):
        self.rest = list(items)

    def __iter__(self):
        return self

    def __next__(self):
        if not self.rest:
            raise StopIteration
        return self.rest.pop(0)


class Indexed:
    # Only __getitem__: iterated by index until IndexError.
    def __init__(self, items):
        self.rest = items

    def __getitem__(self, i):
        return self.rest[i]


def gen(items):
    for item in items:
        yield item


pairs = [('a', 1), ('b', 2)]
for name, make in [('list', list), ('iterator', Pairs), ('generator', gen), ('indexed', Indexed)]:
    d = dict(make(pairs))
    u = {'z': 0}
    u.update(make(pairs))
    f = dict.fromkeys(make(['k', 'l']), 7)
    o = OrderedDict(make(pairs))
    inner = dict([make(['x', 9])])
    print(name, sorted(d.items()), sorted(u.items()), sorted(f.items()), list(o.items()), inner)
for bad in [[('a', 1, 2)], [('a',)], Pairs([(1, 2), 'abc'])]:
    try:
        dict(bad)
    except ValueError:
        print('ValueError', type(bad).__name__)


class Broken:
    def __iter__(self):
        return self

    def __next__(self):
        raise KeyError('from __next__')


try:
    dict.fromkeys(Broken())
except KeyError as e:
    print('KeyError', e.args)
try:
    dict(5)
except TypeError:
    print('TypeError')


class MyDict(dict):
    pass


class MyOrdered(OrderedDict):
    pass


source = MyDict(a=1, b=2)
merged = {'z': 0}
merged.update(source)
source.update(source)
print(sorted(dict(source).items()), sorted(merged.items()), sorted(MyDict(source).items()), sorted(source.items()))
print(list(OrderedDict(MyOrdered([('z', 1), ('a', 2)])).items()), sorted(dict(MyDict(), k=1).items()))
