# cpython
# input() and sys.stdin read the program's standard input as it comes: lines without
# their line feed, short reads and EOFError at its end.
import sys
a = input('prompt> ')
print(repr(a))
print(repr(sys.stdin.readline()))
print(repr(sys.stdin.read(2)))
print(repr(input()))
print(repr(sys.stdin.read(100)))
print(repr(sys.stdin.read(5)), repr(sys.stdin.readline()))
try:
    input('more? ')
except EOFError:
    print('EOFError')
