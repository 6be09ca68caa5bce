# Library limits of the dialect: no 3-argument pow, math.log with base 1 is a domain
# error, no signed from_bytes, str methods take no keywords and change the case of
# ASCII letters only, several str methods are absent, deque needs its maximum length,
# range bounds are machine words.
import math
from collections import deque
def kind(f):
    try:
        return repr(f())
    except Exception as e:
        return type(e).__name__
print(kind(lambda: pow(2, 10, 7)))
print(kind(lambda: math.log(1, 1)))
print(kind(lambda: int.from_bytes(b"\xff", "big", signed=True)))
print(kind(lambda: "a,b".split(sep=",")))
print(kind(lambda: "\u00e9t\u00e9".upper()))
print(kind(lambda: "\u00e9".isalpha()))
print(kind(lambda: "abc".title()))
print(kind(lambda: "7".zfill(3)))
print(kind(lambda: "ab".ljust(4)))
print(kind(lambda: len(deque([1]))))
print(kind(lambda: len(range(2**40))))
