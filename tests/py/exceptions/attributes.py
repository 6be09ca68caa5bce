# cpython
# Exception attributes: args, StopIteration's value, OSError's errno fields, the chain
# fields and their stores.
e = ValueError('a', 2)
print(e.args, e.__cause__, e.__context__, e.__suppress_context__)
print(StopIteration(7).value, StopIteration().value, StopIteration(1, 2).value)
try:
    ValueError(7).value
except AttributeError:
    print('no value on ValueError')

o = OSError(2, 'msg', 'name')
print(o.errno, o.strerror, o.filename, o.filename2)
o = OSError(1, 'b', 'c', None, 'e')
print(o.errno, o.strerror, o.filename, o.filename2)
o = OSError()
print(o.errno, o.strerror, o.filename, o.filename2)
print(TimeoutError(116, 'late').strerror, BrokenPipeError(32, 'pipe').errno)
try:
    ValueError(2).errno
except AttributeError:
    print('no errno on ValueError')

# Storing __cause__ sets __suppress_context__; None is accepted.
e = KeyError('k')
c = ValueError('cause')
e.__cause__ = c
print(e.__cause__ is c, e.__suppress_context__)
e = KeyError('k')
e.__cause__ = None
print(e.__cause__, e.__suppress_context__)
e.__suppress_context__ = False
print(e.__suppress_context__)
e.__suppress_context__ = True
print(e.__suppress_context__)
e.__context__ = c
print(e.__context__ is c, e.__suppress_context__)
e.__context__ = None
print(e.__context__)
for attr, value in (('__cause__', 1), ('__context__', 'x'), ('__traceback__', 1)):
    try:
        setattr(e, attr, value)
    except TypeError:
        print('TypeError for', attr)

# A raised exception has a traceback object, which can be stored elsewhere or cleared.
def f():
    raise ValueError('in f')
try:
    f()
except ValueError as err:
    tb = err.__traceback__
print(tb.__class__)
e = KeyError()
e.__traceback__ = tb
print(e.__traceback__ is tb)
e.__traceback__ = None

# raise ... from ... and the implicit context.
try:
    try:
        raise ValueError('first')
    except ValueError as first:
        raise KeyError('second') from first
except KeyError as second:
    print(second.__cause__.__class__, second.__context__.__class__, second.__suppress_context__)
try:
    try:
        raise ValueError('first')
    except ValueError:
        raise KeyError('second') from None
except KeyError as second:
    print(second.__cause__, second.__context__.__class__, second.__suppress_context__)
