# The messages of named-tuple construction and attribute assignment.
from collections import namedtuple

Point = namedtuple('Point', ('x', 'y'))
p = Point(1, 2)
for bad in [lambda: Point(1), lambda: Point(1, 2, 3), lambda: Point(1, z=2), lambda: Point(1, x=2)]:
    try:
        bad()
    except TypeError as e:
        print(e)
try:
    p.x = 5
except AttributeError as e:
    print(e)
