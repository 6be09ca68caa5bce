# cpython
# Exceptions across frames, handler matching, context and cause, bare raise.
def inner(kind):
    if kind == 1:
        raise ValueError('v')
    if kind == 2:
        raise KeyError('k')
    return 'none'

def middle(kind):
    try:
        return inner(kind)
    except ValueError:
        return 'value'

assert middle(0) == 'none'
assert middle(1) == 'value'
try:
    middle(2)
except LookupError as e:
    assert e.__class__ is KeyError
else:
    assert False

# A tuple of exception types.
def catch_tuple(kind):
    try:
        inner(kind)
    except (TypeError, ValueError):
        return 'tuple'
    except Exception:
        return 'other'
    return 'none'
assert catch_tuple(1) == 'tuple' and catch_tuple(2) == 'other' and catch_tuple(0) == 'none'

# An exception raised in a handler gets the handled one as its context.
try:
    try:
        raise ValueError('first')
    except ValueError:
        raise TypeError('second')
except TypeError as e:
    assert e.__context__.__class__ is ValueError

# raise ... from ...
try:
    try:
        raise ValueError
    except ValueError as e:
        raise KeyError('x') from e
except KeyError as e:
    assert e.__cause__.__class__ is ValueError

# A bare raise re-raises the exception being handled, across a call.
def reraise():
    try:
        inner(1)
    except ValueError:
        raise
try:
    reraise()
except ValueError as e:
    assert e.args == ('v',)

# An exception class is instantiated when raised.
try:
    raise IndexError
except IndexError as e:
    assert e.args == ()

# Deep recursion ends in RuntimeError.
def down(n):
    return down(n + 1)
try:
    down(0)
except RuntimeError:
    pass
