# The board's own float rules, where they differ from CPython: single precision in a
# 30-bit handle (the repr is the shortest text that reads back as the same handle), the
# integer-like hashes, math functions without domain checks, and complex parts printed
# in the same single precision.
import math
print(1 / 3, 2 / 3, 0.1, 100.0, 1e15, 1e16, 1e-5, 123456.0)
print(float('inf'), -float('inf'), float('nan'), 3e38 * 10, 1e-50)
print(hash(2.5), hash(-2.5), hash(float('inf')), hash(float('-inf')), hash(float('nan')))
print(hash(2.0 ** 40) == hash(2 ** 40), hash(1e20) == hash(int(1e20)), hash(1 + 2j))
print(math.acos(2), math.pow(-8, 1 / 3), math.fmod(1, 0))
print(complex(1, float('inf')), complex(-1, float('nan')))
try:
    math.log(1, 1)
except ValueError as e:
    print('ValueError', e)
try:
    0j ** -1
except ZeroDivisionError as e:
    print('ZeroDivisionError', e)
try:
    (1 + 2j) // 2
except TypeError as e:
    print('TypeError', e)
print(math.pi == 3.1415926, math.e == 2.7182818)
print(2 ** 0.5 == 1.4142135, 16777217.0 == 16777216.0)
