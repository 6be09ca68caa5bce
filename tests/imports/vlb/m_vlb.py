# A module with constants of every kind, functions, closures, generators and a class.
CONSTS = ('text', b'\x00bytes', 12345678901234567890, 2.5, 3j, None, True, ..., (1, (2,)))

def squares(n):
    for i in range(n):
        yield i * i

class Shape:
    def __init__(self, sides):
        self.sides = sides
    def __repr__(self):
        return 'Shape(%d)' % self.sides

def describe():
    counter = 0
    def bump(k=1):
        nonlocal counter
        counter += k
        return counter
    bump()
    bump(2)
    return [Shape(3), bump(), {'a': 1}['a']]

def fail():
    raise ValueError('from compiled code')
