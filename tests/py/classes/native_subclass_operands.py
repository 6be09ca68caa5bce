# cpython
# An instance of a Python subclass of a native type works as the right operand of that
# type's operators as it does on the left: "x" + S("y"), 1 + I(5), [1] + L([2]).


class S(str):
    pass


class I(int):
    pass


class F(float):
    pass


class L(list):
    pass


class T(tuple):
    pass


class B(bytes):
    pass


class St(set):
    pass


class RAdd(str):
    # Its own reflected method answers first.
    def __radd__(self, other):
        return 'RAdd.__radd__(%r)' % (other,)


class Counting:
    # A Python class on the left is asked once, with the instance itself.
    def __init__(self):
        self.calls = []

    def __add__(self, other):
        self.calls.append(type(other).__name__)
        return NotImplemented


cases = [
    ('str + S', lambda: 'x' + S('y')), ('S + S', lambda: S('a') + S('b')), ('str * I', lambda: 'ab' * I(2)),
    ('int + I', lambda: 1 + I(5)), ('int - I', lambda: 10 - I(3)), ('int * I', lambda: 3 * I(4)),
    ('int // I', lambda: 17 // I(5)), ('int % I', lambda: 17 % I(5)), ('int ** I', lambda: 2 ** I(3)),
    ('int << I', lambda: 1 << I(4)), ('int & I', lambda: 12 & I(10)), ('I + I', lambda: I(2) + I(3)),
    ('int < I', lambda: 1 < I(5)), ('int >= I', lambda: 9 >= I(5)), ('divmod', lambda: divmod(17, I(5))),
    ('float + I', lambda: 1.5 + I(2)), ('int + F', lambda: 1 + F(0.5)), ('float * F', lambda: 2.0 * F(1.25)),
    ('str < S', lambda: 'a' < S('b')), ('list + L', lambda: [1] + L([2])), ('list * I', lambda: [0] * I(3)),
    ('L + L', lambda: L([1]) + L([2])), ('tuple + T', lambda: (1,) + T((2,))), ('bytes + B', lambda: b'a' + B(b'b')),
    ('set | St', lambda: sorted({1} | St({2}))), ('str + RAdd', lambda: 'x' + RAdd('y')),
]
for name, f in cases:
    print(name, repr(f()))
for name, f in [('int + S', lambda: 1 + S('x')), ('S + int', lambda: S('x') + 1), ('int + L', lambda: 1 + L([1])),
                ('str + Counting', lambda: 'a' + Counting())]:
    try:
        f()
    except TypeError:
        print(name, 'TypeError')
c = Counting()
try:
    c + S('x')
except TypeError:
    print('Counting + S', 'TypeError', c.calls)
text = 'a'
text += S('b')
number = 1
number += I(2)
print(text, type(text).__name__, number, type(number).__name__)
