# Tuples, ranges and slice objects.
t = (1, 2, 3, 2)
print(t, t[0], t[-1], t[1:3], t[:0], t[5:], len(t), t.count(2), t.index(3), 2 in t, (1,), (), tuple())
print(t + (5,), t * 2, 0 * t, (1, 2) < (1, 3), (1, 2) == (1, 2), (1, (2, 3)) < (1, (2, 4)), () < (0,), (1, 2) != [1, 2])
print(tuple([1, 2]), tuple("ab"), tuple(range(3)), tuple(x * 2 for x in range(3)), ((1,),), (("a", 1), ("b", 2)))
a, b, *rest = (1, 2, 3, 4)
*head, last = [1, 2, 3]
p, (q, r) = 1, (2, 3)
print(a, b, rest, head, last, p, q, r)
first, *mid, end = "abcde"
print(first, mid, end)
try:
    t[0] = 5
except TypeError:
    print("TypeError tuple assign")
try:
    x, y = (1, 2, 3)
except ValueError:
    print("ValueError too many")
try:
    x, y = [1]
except ValueError:
    print("ValueError too few")
try:
    x, y, *z = (1,)
except ValueError:
    print("ValueError starred")
try:
    t.index(99)
except ValueError:
    print("ValueError index")
d = {(1, 2): "pair", (): "empty", ("a",): "one"}
print(d[(1, 2)], d[()], d[("a",)], hash((1, 2)) == hash((1, 2)), (1, 2) in d)

print(list(range(5)), list(range(2, 8)), list(range(2, 8, 3)), list(range(10, 0, -3)), list(range(0, 10, -1)), list(range(5, 5)))
r = range(3, 20, 4)
print(r, range(5), range(1, 5), range(0, 10, 2), len(r), r[0], r[-1], r[2], r.start, r.stop, r.step, list(r[1:3]), list(r[::-1]))
print(len(range(0, 10, -1)), len(range(10, 0, -1)), len(range(-5, 5, 3)), len(range(0)), 7 in r, 8 in r, list(reversed(range(4))))
print(range(10)[2:8:2], list(range(10)[2:8:2]), range(0, 10, 3)[-1], sum(range(101)), max(range(7)), list(range(-3, 3)))
try:
    range(1, 2, 0)
except ValueError:
    print("ValueError step 0")
try:
    range(3)[3]
except IndexError:
    print("IndexError range")
s = slice(1, 10, 2)
print(s.start, s.stop, s.step, slice(5).stop, slice(None, None, -1).step, s.indices(5), slice(None, None, -1).indices(5))
print(list(range(10))[s], "abcdefghij"[slice(2, 5)], list(range(10))[slice(None, None, -2)])
