# sys.exit with a text: the text is printed and the exit status is 1.
import sys
sys.exit("stopping here")
