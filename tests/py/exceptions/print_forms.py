# The printed forms of exceptions: repr (type name and argument tuple), str (the message)
# and the exception line of a traceback, with OSError's errno forms.
import traceback

cases = [
    ValueError(),
    ValueError('x'),
    ValueError('x', 2),
    KeyError('k'),
    Exception(None),
    Exception(()),
    StopIteration(7),
    OSError(2),
    OSError(30, 'f'),
    OSError(116),
    OSError(999),
    OSError(-1),
    OSError('text'),
    OSError(2, 'msg', 'name'),
    OSError(5, 'a', 'b', 'c', 'd'),
    TimeoutError(116),
    BrokenPipeError(32),
    ConnectionError(13),
]
for e in cases:
    print(repr(e))
    print(e)
    # Never raised: only the exception line, without a traceback header.
    traceback.print_exception(e)
