# cpython
# collections.namedtuple: construction by position and keyword, field access, tuple
# behaviour, printing.
from collections import namedtuple

Point = namedtuple('Point', 'x y')
Rec = namedtuple('Rec', ['name', 'size', 'flag'])
p = Point(1, y=2)
print(p, p.x, p.y, p[0], p[-1], len(p), p == (1, 2), (1, 2) == p, p != (1, 3))
x, y = p
print(x, y, list(p), tuple(p), p + (3,), 2 in p, hash(p) == hash((1, 2)))
r = Rec('disk', 10, True)
print(r, r.size, isinstance(r, tuple), isinstance(p, Point), type(r).__name__)
print(Rec(flag=False, name='n', size=0), Point(*[5, 6]), Point(**{'y': 8, 'x': 7}))
print(p.count(1), p.index(2), {p: 'point'}[(1, 2)], sorted([Point(2, 1), Point(1, 5)]))
print(namedtuple('Wide', '  a\tb\n c  ')(1, 2, 3))
for bad in [lambda: Point(1), lambda: Point(1, 2, 3), lambda: Point(1, z=2), lambda: Point(1, x=2)]:
    try:
        bad()
    except TypeError:
        print('TypeError')
try:
    p.x = 5
except AttributeError:
    print('AttributeError')
try:
    p.missing
except AttributeError:
    print('AttributeError missing')
