# collections.deque: the ring of maxlen + 1 slots, flags, "full" and "empty".
from collections import deque

d = deque((), 3)
print(len(d), bool(d))
for i in range(5):
    d.append(i)
print(len(d), list(d), d[0], d[-1], bool(d))
d.appendleft('L')
print(list(d))
print(d.pop(), d.popleft(), list(d), len(d))
d[0] = 'set'
print(d[0], d[-1], list(d))
d.extend([7, 8, 9])
print(list(d))
d.extend(d)
print(list(d))
try:
    d[3]
except IndexError:
    print('IndexError index')

two = deque([1, 2, 3], 2)
print(list(two))
strict = deque([], 2, 1)
strict.append(1)
strict.append(2)
for op in [lambda: strict.append(3), lambda: strict.appendleft(0)]:
    try:
        op()
    except IndexError as e:
        print('IndexError', e)
print(list(strict))
empty = deque([], 4)
for op in [empty.pop, empty.popleft]:
    try:
        op()
    except IndexError as e:
        print('IndexError', e)
try:
    deque([], -1)
except ValueError:
    print('ValueError')
try:
    deque([1])
except TypeError:
    print('TypeError maxlen required')
zero = deque([1, 2], 0)
print(len(zero), list(zero))
# Wrapping many times round the ring.
w = deque([], 3)
total = 0
for i in range(100):
    w.append(i)
    if len(w) == 3:
        total += w.popleft()
print(total, list(w))
r = deque(range(4), 4)
r.appendleft(-1)
print(list(r), [x for x in r])
