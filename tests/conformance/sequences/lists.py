# Lists: construction, indexing, slicing (load with any step; store/delete with step 1),
# methods and their edge cases, comparisons, nesting, aliasing.
a = list(range(10))
print(a[0], a[-1], a[2:5], a[:3], a[7:], a[::2], a[::-1], a[1::3], a[-3::-2], a[8:2:-2], a[5:1], a[::-3])
print(a[-100:3], a[3:100], a[100:], a[:-100], a[::100], a[2:8][::-1], a[-1:-4:-1])
for i in [10, -11]:
    try:
        a[i]
    except IndexError:
        print("IndexError", i)
try:
    a["x"]
except TypeError:
    print("TypeError index")
b = a[:]
b[2:5] = ["x"]
print(b)
b[1:1] = [7, 8, 9]
print(b)
b[:] = b[::-1]
print(b)
b[-2:] = []
del b[0]
del b[1:3]
del b[-1]
print(b, len(b))
b[0] = "first"
b[-1] = "last"
print(b)
c = [3, 1, 2]
c.append(4); c.extend([5, 6]); c.extend(range(2)); c.insert(0, -1); c.insert(100, 99); c.insert(-2, "m"); c.insert(-100, "s")
print(c, len(c))
print(c.pop(), c.pop(0), c.pop(-2), c.pop(3), c)
print(c.index(5), c.index(1, 2), c.count(1), c.count("zz"), 5 in c, "q" not in c)
c.remove(1)
print(c)
for bad in [lambda: c.remove("nope"), lambda: c.index("nope"), lambda: [].pop(), lambda: c.pop(50)]:
    try:
        bad()
    except (ValueError, IndexError) as e:
        print(type(e).__name__)
d = [5, 3, 8, 1, 9, 2]
d.sort(); print(d)
d.sort(reverse=True); print(d)
d.sort(key=lambda v: -v); print(d)
d.reverse(); print(d)
print(sorted(["pear", "fig", "apple"], key=len), sorted("hello"), sorted([3, 1, 2], reverse=True))
print(sorted([(2, "b"), (1, "z"), (2, "a"), (1, "a")]), sorted([[3], [1, 2], [1]]), sorted([]))
e = d.copy(); e.clear(); print(d, e, d.copy() == d, d.copy() is d)
print([1, 2] + [3], [1, 2] * 2, 2 * [0], [[]] * 3, [] * 5, [1] * 0)
x = [1, 2]; y = x; y += [3]; y = y + [4]; print(x, y)
print([1, 2] < [1, 3], [1, 2] < [1, 2, 0], [2] > [1, 9], [] < [0], [1, 2] == [1, 2], [1, 2] != [2, 1], [1] == (1,))
print([[1, [2, 3]], [4]], [[1, 2], [3]][0][1], list("ab"), list((1, 2)), list(range(3, 0, -1)), list({}))
grid = [[0] * 3 for _ in range(3)]
grid[1][1] = 5
shared = [[0] * 3] * 2
shared[0][0] = 1
print(grid, shared)
m = [1, 2, 3]
m[1:2] = (7, 8)
m += (9,)
m += "ab"
print(m, m.count(7), len(m))
print(min([4, 2, 8]), max([4, 2, 8]), sum([1, 2, 3]), sum([[1], [2]], []), any([]), all([]), any([0, 1]), all([1, 0]))
n = [0] * 5
for i in range(5):
    n[i] = i * i
print(n, n[n[2]], list(reversed(n)), [v for v in n if v % 2])
big = list(range(300))
print(len(big), big[299], big[-300], sum(big), big[100:103], big[::97])
while big:
    big.pop()
print(big, len(big))
