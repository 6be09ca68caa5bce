# cpython
# sys.exit raises SystemExit: no argument gives no arguments, one argument is kept.
import sys
for args in ((), (3,), ('bye',)):
    try:
        sys.exit(*args)
    except SystemExit as e:
        print(e.__class__, e.args)
try:
    sys.exit(1, 2)
except TypeError:
    print('at most one argument')
# SystemExit passes an except Exception clause.
try:
    try:
        sys.exit(5)
    except Exception:
        print('not reached')
except SystemExit as e:
    print('passed', e.args)
