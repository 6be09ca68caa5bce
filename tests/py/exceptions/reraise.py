# A re-raised exception keeps its entries: raising the same object again from elsewhere
# appends the entries of the new propagation; a bare raise and the end of a finally
# clause add no entry for the frame that re-raises.
import traceback

shared = ValueError('again')

def first():
    raise shared

def second():
    raise shared

for fn in (first, second):
    try:
        fn()
    except ValueError:
        pass
traceback.print_exception(shared)

def bare():
    try:
        raise KeyError('bare')
    except KeyError:
        raise

def in_finally():
    try:
        bare()
    finally:
        pass

try:
    in_finally()
except KeyError as e:
    traceback.print_exception(e)
