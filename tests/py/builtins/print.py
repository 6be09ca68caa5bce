# cpython
# print: sep, end, file, flush; objects in str form.
print()
print(1, 'a', [2], (3,), None, True, 'x\ny')
print(1, 2, sep='-', end='')
print()
print(1, 2, 3, sep='')
print('a', 'b', sep=None, end=None)
print('a', 'b', sep=', ', end='.\n')
print(*[1, 2, 3], sep='|')
print('done', file=None)
try:
    print(1, sep=5)
except TypeError:
    print('TypeError sep')
try:
    print(1, bad=5)
except TypeError:
    print('TypeError kw')
