# cpython
# List methods: append/extend/insert/pop/remove/index/count/reverse/copy/clear.
def ename(e):
    return repr(e).split('(')[0]

def attempt(f):
    try:
        return f()
    except Exception as e:
        return ename(e)

a = []
for i in range(9):
    a.append(i)
print(a, len(a))
a.extend([9, 10])
a.extend((11,))
a.extend(range(12, 14))
a.extend([0, 2])
a.extend("ab")
a.extend([])
print(a)

# insert: negative positions count from the end and clamp at 0; large ones clamp at len.
for pos in [0, 1, 3, -1, -3, -100, 100, 2**40]:
    b = [1, 2, 3]
    b.insert(pos, 'x')
    print(pos, b)

# pop: default last, explicit, negative, out of range, empty.
b = [1, 2, 3, 4, 5]
print(b.pop(), b.pop(0), b.pop(-1), b.pop(1), b)
print(attempt(lambda: b.pop(5)), attempt(lambda: b.pop(-5)), attempt(lambda: [].pop()), attempt(lambda: [].pop(0)))

# index with start/stop (clamped like slice bounds), count, remove.
c = [1, 2, 3, 2, 1, 2]
print(c.index(2), c.index(2, 2), c.index(2, -2), c.index(1, 1), c.index(2, -100, 100))
print(attempt(lambda: c.index(2, 4, 5)), attempt(lambda: c.index(7)), attempt(lambda: c.index(1, 10)))
print(c.count(2), c.count(7), [[1], [1]].count([1]), [1, 1.0, True].count(1))
c.remove(2)
print(c, attempt(lambda: c.remove(9)))

# reverse, copy, clear
d = list(range(7))
d.reverse()
e = d.copy()
d.clear()
print(d, e, e is not d, len(d))
d.append(1)
print(d)
f = [[1]]
g = f.copy()
g[0].append(2)
print(f, g == f, g is f)
print([].reverse(), [5].copy(), list(), list([1, 2]), list((3,)), list(range(3)), list("xy"))
