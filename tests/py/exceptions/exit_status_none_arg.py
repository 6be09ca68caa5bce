# sys.exit(None) ends the program with status 0.
import sys
sys.exit(None)
