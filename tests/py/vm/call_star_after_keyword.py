# cpython
# A *arg written after keyword arguments is still a positional value, evaluated before the
# keyword values; a **arg after a keyword joins the keywords.
def f(*a, **k):
    return a, sorted(k.items())

def v(tag, x):
    print('eval', tag)
    return x

print(f(1, x=2, *[3]))
print(f(1, x=2, *[3, 4], y=5))
print(f(x=2, *(7,)))
print(f(1, *[2], x=3, *[4], **{'z': 6}))
print(f(v('pos', 1), x=v('kw', 2), *v('star', [3])))
print(f(x=1, **{'y': 2}, z=3))

class C:
    def m(self, *a, **k):
        return a, sorted(k.items())

print(C().m(1, k=2, *'ab'))

# More positional values than the star bit set has bits (a *arg must come before the 30th).
args = ', '.join(str(i) for i in range(40))
r = eval('f(*[-2, -1], ' + args + ', x=1)')
print(len(r[0]), r[0][:3], r[0][-2:], r[1])
for src in ('f(**{}, *[1])', 'f(x=1, 2)', 'f(**{}, 2)'):
    try:
        eval(src)
    except SyntaxError:
        print('SyntaxError', src)
