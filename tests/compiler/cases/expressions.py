# Operators, comparisons, boolean logic, conditional expressions.
r = a + b * c - d // e % f
r = -a, +b, ~c, not d
r = a | b ^ c & d << e >> f
r = a ** b ** c
r = a < b
r = a < b <= c != d
r = a in b, a not in b, a is b, a is not b
r = a or b or c
r = a and b and c
r = x if a else y
r = (x := a + 1)
r = a[b], a[b:c], a[:c], a[b:], a[::d], a[b:c:d], a[:]
r = a.b.c
r = o.m(1, 2)
r = f(*a, **k)
r = f(1, x=2, *a)
r = lambda q, w=1: q + w
r = [a, b], (a, b), {a, b}, {a: b, c: d}, {}, [], ()
r = f(x for x in y)
