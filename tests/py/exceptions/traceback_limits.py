# The traceback module: entries printed outermost first, limits from either end, the
# traceback argument, and the argument errors.
import traceback

def f(n):
    if n == 0:
        raise ValueError('deep')
    f(n - 1)

try:
    f(3)
except ValueError as e:
    exc = e

for limit in (None, 0, 2, -2, 10, -10, 1, -1):
    print('limit', limit)
    traceback.print_exception(exc, limit=limit)

# The traditional three-argument form: the given traceback replaces the exception's own,
# and without a limit (or with limit 0) none is printed.
traceback.print_exception(ValueError, exc, exc.__traceback__)
traceback.print_exception(ValueError, exc, exc.__traceback__, 1)
traceback.print_exception(ValueError, exc, None, 3)
# A traceback taken from one exception printed with another.
k = KeyError('other')
traceback.print_exception(None, k, exc.__traceback__, -1)
print(k.__traceback__ is KeyError().__traceback__)

# format_exception: one string holding the whole text.
lines = traceback.format_exception(exc)
print(lines.__class__, len(lines))
print(lines[0], end='')
print(lines[0] == traceback.format_exception(exc, limit=0)[0])
print(traceback.format_exception(exc, limit=-1)[0], end='')
print(traceback.format_exception(KeyError('never raised')))

for args, kwargs in (((1,), {}), ((exc, None), {}), ((), {'value': exc}), ((exc,), {'file': 1}),
                     ((exc,), {'tb': 5, 'limit': 1}), ((exc,), {'colour': 1})):
    try:
        traceback.print_exception(*args, **kwargs)
    except Exception as err:
        print(err.__class__, err)
try:
    traceback.format_exception(exc, file=None)
    traceback.format_exception(exc, file=1)
except TypeError as err:
    print(err.__class__, err)
