# Attributes where the board has its own rules: an OSError built from one number has
# its errno text as strerror, and an exception that was never raised holds the shared
# empty traceback object.
import errno
for args in ((5,), (2,), (116,), (999,), ('x',), (30, 'given')):
    print(args, OSError(*args).strerror)
e = ValueError()
print(e.__traceback__.__class__)
print(ValueError().__traceback__ is KeyError().__traceback__)
e.__traceback__ = None
print(e.__traceback__ is KeyError().__traceback__)
# Any value may be stored into __suppress_context__: its truth is kept.
e.__suppress_context__ = 'yes'
print(e.__suppress_context__)
e.__suppress_context__ = 0
print(e.__suppress_context__)
