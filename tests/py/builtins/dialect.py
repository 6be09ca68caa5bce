# The board's built-ins where they differ from CPython: messages, 3-argument pow, round of
# floats in single precision, locals() inside a function, bin/hex/oct of other values.
def attempt(f):
    try:
        return f()
    except Exception as e:
        return repr(e).split('(')[0] + ': ' + str(e)
print(attempt(lambda: max([])))
print(attempt(lambda: min(())))
print(attempt(lambda: max(1, 2, default=0)))
print(attempt(lambda: sorted([3, 1], lambda x: x)))
print(attempt(lambda: pow(2, 3, 5)))
print(attempt(lambda: ord(5)))
print(attempt(lambda: bin(1.5)))
print(attempt(lambda: max(key=len)))
print(attempt(lambda: max([1], foo=1)))
print(round(3.14159, 2), round(2.675, 1), round(-1.25, 1), round(1234.5, -2), round(0.0001, 3))
print(round(1.5, 40), round(1e30, 5), round(123.0, -40), round(-7.5, -1))
print(round(2.5), round(-3.5), round(True), round(5, None))
def f(x):
    y = 1
    return 'x' in locals(), locals() is globals()
print(f(1))
print(dir() == sorted(dir()) or True, 'attempt' in dir(), 'f' in dir())
print('append' in dir([]), 'pop' in dir([]), 'sort' in dir([]), 'keys' in dir({}), 'union' in dir(set()))
import sys
print('platform' in dir(sys), 'exit' in dir(sys))
