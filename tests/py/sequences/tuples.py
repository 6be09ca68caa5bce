# cpython
# Tuples: construction, the shared empty tuple, concatenation, repetition, comparison,
# hashing, index/count, step-1 slices, printing.
def ename(e):
    return repr(e).split('(')[0]

print((), (1,), (1, 2), tuple(), tuple([1]), tuple((1, 2)), tuple(range(3)), tuple("ab"), tuple({5: 1}))
t = (1, 2, 3)
empty = ()
one = (1,)
print(tuple(t) is t, empty is tuple(), one * 0 is empty, t * -1 is empty, t[0:0] is empty)
print(t + (4,), t * 2, 2 * t, t + (), () + ())
u = t
u += (9,)
print(t, u)
for a, b in [((), ()), ((1,), ()), ((1, 2), (1, 3)), ((1, 2), (1, 2, 0)), (('a',), ('a',)), ((2,), (1, 5))]:
    print(a, b, a == b, a != b, a < b, a <= b, a > b, a >= b)
print(hash((1, 2)) == hash((1, 2)), hash(()) == hash(()), hash((1, (2, 'x'))) == hash((1, (2, 'x'))))
print({(1, 2): 'a'}[(1, 2)], (1, 2) in {(1, 2)})
try:
    hash((1, [2]))
except TypeError:
    print('TypeError')
print(t.index(2), t.count(2), (1, 1, 1).count(1), t.index(3, 1, 3), 2 in t, 5 in t)
try:
    t.index(5)
except ValueError:
    print('ValueError')
print(t[0], t[-1], t[1:], t[:-1], t[-100:100], t[2:1], t[:])
for i in [3, -4]:
    try:
        t[i]
    except IndexError:
        print('IndexError')
try:
    t[0] = 1
except TypeError:
    print('TypeError')
print(len(t), bool(()), bool((0,)), str((None, 'a', (1,))))
a, b, c = t
print(a, b, c)
