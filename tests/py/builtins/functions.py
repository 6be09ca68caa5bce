# cpython
# Built-in functions whose behaviour matches CPython's.
def ename(e):
    return repr(e).split('(')[0]

def attempt(f):
    try:
        return f()
    except Exception as e:
        return ename(e)

print(abs(-5), abs(5), abs(0), abs(-2**40), abs(True))
print(all([]), all([1, 2]), all([1, 0]), any([]), any([0, 0]), any([0, 3]), all(range(1, 5)), any(range(1)))
print(bin(0), bin(5), bin(-5), bin(2**33), bin(True), hex(0), hex(255), hex(-255), hex(2**40), oct(8), oct(-8), oct(0))
print(callable(print), callable(len), callable(1), callable(lambda: 0), callable(int), callable(range))
print(chr(65), chr(0x3b1), chr(0x20ac), chr(0x1f600), len(chr(0x1f600)), len(chr(0x20ac)), chr(0), repr(chr(10)))
print(ord('A'), ord('\u03b1'), ord('\u20ac'), ord('\U0001f600'), ord(b'a'), ord('\x00'))
print(attempt(lambda: chr(0x110000)), attempt(lambda: chr(-1)), attempt(lambda: ord('ab')), attempt(lambda: ord('')))
for bad in [lambda: chr(0x110000), lambda: chr(-1), lambda: ord('ab'), lambda: ord(b'xy')]:
    try:
        bad()
    except (ValueError, TypeError) as e:
        print(e)
print(divmod(7, 2), divmod(-7, 2), divmod(7, -2), divmod(2**40, 7), attempt(lambda: divmod(1, 0)))
print(hash(1) == hash(1), hash('abc') == hash('ab' + 'c'), hash((1, 2)) == hash((1, 2)), attempt(lambda: hash([])))
print(id(a := []) == id(a), id(1) == id(1))
it = iter([1, 2])
print(next(it), next(it), next(it, 'end'), attempt(lambda: next(it)))
print(len([1, 2]), len('abc'), len(()), len({1: 2}), len(range(5)), attempt(lambda: len(5)))
print(max(1, 3, 2), max([4, 9, 2]), max('abc'), max([1, 5], key=lambda x: -x), max([], default=7), max([3], default=7))
print(min(1, 3, 2), min([4, 9, 2]), min('abc'), min([1, 5], key=lambda x: -x), min([], default=None))
print(max([(1, 'a'), (1, 'b')]), max(3, 3, key=lambda x: 0), min(-1, 1, key=abs), max(-1, 1, key=abs))
print(attempt(lambda: max([])), attempt(lambda: min(1, 2, default=3)))
print(pow(2, 10), pow(2, -1), pow(-2, 3), pow(3, 40), 2 ** 100 == pow(2, 100))
print(repr(1), repr('a'), repr([1, 'b']), repr((1,)), repr(None), repr(True), repr("it's"), repr('"'))
print(round(25, -1), round(35, -1), round(2.5), round(3.5), round(-2.5), round(7), round(7, 2), round(1234, -2))
print(round(-25, -1), round(15, -1), round(5, -1), round(12345678, -3), round(2**40, -5), round(0, -3))
print(round(1.5, 400), round(1.5, -400), round(0.5), round(-0.5), round(1.0, 0))
print(sum([]), sum([1, 2, 3]), sum([1, 2], 10), sum(range(101)), sum([[1], [2]], []), sum(((1,), (2,)), ()))
print(sorted([3, 1, 2]), sorted('bca'), sorted([3, 1, 2], reverse=True), sorted([-3, 1, 2], key=abs))
print(divmod(True, 2), abs(-0), max(True, 0), min('b', 'a'))
g = globals()
g['made_here'] = 5
print(made_here, 'made_here' in globals(), locals() is globals())
