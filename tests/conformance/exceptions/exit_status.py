# An explicit SystemExit ends the program with that status (the runner checks both
# the output and the exit status): output written before it must appear.
import sys
print("before exit")
try:
    sys.exit(0)
finally:
    print("finally runs on the way out")
print("not reached")
