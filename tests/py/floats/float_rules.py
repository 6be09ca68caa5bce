# cpython
# Float and complex rules the board shares with CPython: floor division and modulo
# signs, powers, comparisons, conversions, complex arithmetic and the math module's
# domain errors. (Values are chosen exact in single precision.)
import math

cases = [
    (-7.0 // 2, -4.0), (-7.0 % 2, 1.0), (7.0 % -2, -1.0), (7.5 // -2, -4.0),
    (divmod(-7.0, 2), (-4.0, 1.0)), (divmod(7.5, -2), (-4.0, -0.5)),
    (5 // 2.0, 2.0), (2 ** -1, 0.5), ((-2.0) ** 3, -8.0), (0.0 ** 0, 1.0),
    (1.5 + True, 2.5), (abs(-2.5), 2.5), (round(2.5), 2), (round(3.5), 4),
    (float('1_0.5'), 10.5), (float(' -2.5e3 '), -2500.0), (float(b'2.5'), 2.5),
    (int(2.9), 2), (int(-2.9), -2), (float(7), 7.0),
    (complex(1, 2) * complex(3, -1), 5 + 5j), ((1 + 2j) / (1 - 1j), -0.5 + 1.5j),
    (complex('1+2j'), 1 + 2j), (complex('j'), 1j), (complex(1j, 1j), -1 + 1j),
    (abs(3 + 4j), 5.0), ((2j).imag, 2.0), ((1.5 - 2j).real, 1.5),
    (math.ceil(2.5), 3), (math.floor(-2.5), -3), (math.trunc(-2.5), -2),
    (math.frexp(8.0), (0.5, 4)), (math.modf(-2.5), (-0.5, -2.0)), (math.ldexp(3, -1), 1.5),
    (math.copysign(2, -0.0), -2.0), (math.fmod(-7, 2), -1.0), (math.sqrt(16), 4.0),
    (math.log(1), 0.0), (math.pow(2, 10), 1024.0),
]
for got, want in cases:
    assert got == want and type(got) is type(want), (got, want)

assert str(-0.0) == '-0.0' and repr(0.0 % -1) == '-0.0'
assert repr(1.0) == '1.0' and repr(1e16) == '1e+16' and repr(0.5) == '0.5'
assert repr(complex(1, 2)) == '(1+2j)' and repr(complex(0, 2)) == '2j' and repr(0j ** 0) == '(1+0j)'
assert repr(-(1 + 2j)) == '(-1-2j)' and str(complex(2.5)) == '(2.5+0j)'
assert isinstance((-8.0) ** (1 / 3), complex)
assert abs((-8.0) ** (1 / 3) - (1 + 1.7320508j)) < 1e-5
assert abs(1j ** 2 + 1) < 1e-6
assert hash(2.0) == hash(2) and hash(3 + 0j) == hash(3) and hash(-1.0) == hash(-1)
nan = float('nan')
assert nan != nan and not (nan == nan) and not (nan < 1)
assert 2 ** 40 == 2.0 ** 40 and 1 == 1.0 and 1 + 0j == 1
assert math.isnan(nan) and math.isinf(float('-inf')) and not math.isfinite(float('inf'))
assert abs(math.log(8, 2) - 3) < 1e-6
assert {1.0: 'a'}[1] == 'a' and {2: 'b'}[2.0] == 'b'

def raises(exc, f, *args):
    try:
        f(*args)
    except exc:
        return True
    return False

assert raises(ZeroDivisionError, lambda: 1.0 / 0)
assert raises(ZeroDivisionError, lambda: 1.0 // 0.0)
assert raises(ZeroDivisionError, lambda: 1.0 % 0)
assert raises(ZeroDivisionError, lambda: 0.0 ** -1)
assert raises(ZeroDivisionError, lambda: 1j / 0)
assert raises(TypeError, lambda: (1 + 2j) // 2)
assert raises(TypeError, lambda: 1j < 2j)
assert raises(TypeError, lambda: 1.0 + 'a')
assert raises(ValueError, float, '1e')
assert raises(ValueError, float, 'inf5')
assert raises(ValueError, complex, '1+2')
assert raises(OverflowError, int, float('inf'))
assert raises(ValueError, int, float('nan'))
for bad in ((math.sqrt, -1), (math.log, 0), (math.log, -1)):
    assert raises(ValueError, *bad)
assert raises(ValueError, math.log, 2, -2)
assert raises(TypeError, math.sqrt, 'x')
