# sys.exit(N): N is the exit status. The argument is kept as it is, None and tuples
# included (the status for None is 0).
import sys
for arg in (None, (1, 2)):
    try:
        sys.exit(arg)
    except SystemExit as e:
        print(e.args)
sys.exit(7)
