# Chained exceptions: the context printed above with the during-handling message, the
# cause with the direct-cause message, suppression, cycles, and chain=False.
import traceback

def fail(text):
    raise ValueError(text)

try:
    try:
        fail('a')
    except ValueError as a:
        raise KeyError('b') from a
except KeyError as b:
    traceback.print_exception(b)
    caused = b

try:
    try:
        fail('c')
    except ValueError:
        raise KeyError('d')
except KeyError as d:
    traceback.print_exception(d)
    # Without the chain; the context is still there afterwards.
    traceback.print_exception(d, chain=False)
    print(d.__context__.__class__)

# from None: the context is kept but not printed.
try:
    try:
        fail('e')
    except ValueError:
        raise KeyError('f') from None
except KeyError as f:
    traceback.print_exception(f)
    print(f.__context__.__class__)

# Three levels.
try:
    try:
        try:
            fail('g')
        except ValueError:
            raise KeyError('h')
    except KeyError:
        raise TypeError('i')
except TypeError as i:
    traceback.print_exception(i, limit=1)

# Its own context, and a cycle of two: each exception is printed once.
s = ValueError('self')
s.__context__ = s
traceback.print_exception(s)
x = ValueError('x')
y = KeyError('y')
x.__context__ = y
y.__context__ = x
traceback.print_exception(x)
print('cycle done')
