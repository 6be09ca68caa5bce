# Assignments, deletion, control flow.
a = b = c
a, b = b, a
a, *b, c = d
[a, (b, c)] = d
a.x += 1
a[i] -= 2
a += 3
x: int = 5
y: int
del a, b.c, d[e]
if a:
    f()
elif b:
    g()
else:
    h()
while a:
    if b:
        break
    continue
else:
    g()
for x in y:
    if x:
        break
else:
    g()
for i in range(n):
    f(i)
for i in range(2, n, -1):
    f(i)
for i in range(n, m, k):
    f(i)
while True:
    f()
if False:
    never()
assert a, 'message'
assert b
def r0():
    raise
def r1():
    raise E
def r2():
    raise E from F
