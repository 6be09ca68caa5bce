# cpython
# sys.exit() without an argument ends the program with status 0.
import sys
sys.exit()
print("not reached")
