# exit: 3
# SystemExit with a status ends the program with that status (the runner checks both
# the output and the exit status); finally clauses run on the way out.
import sys
print("before exit")
try:
    sys.exit(3)
finally:
    print("finally runs on the way out")
print("not reached")
