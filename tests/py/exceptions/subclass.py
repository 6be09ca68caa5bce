# requires: exec("class E(ValueError): pass\nE('x').args")
# Exceptions of Python classes: the class name in repr and the exception line, the
# message alone in str (a __str__ of the class is used by str, not by the exception
# line, which uses __repr__); in a chain the exception is printed through its built-in base.
import traceback

class AppError(ValueError):
    pass

class Quiet(KeyError):
    def __str__(self):
        return 'quiet text'

e = AppError('bad', 1)
print(repr(e))
print(e)
print(e.args, e.__class__)
print(Quiet('q'))
traceback.print_exception(e)
traceback.print_exception(Quiet('q'))
try:
    try:
        raise AppError('first')
    except AppError:
        raise Quiet('second')
except KeyError as err:
    traceback.print_exception(err)
