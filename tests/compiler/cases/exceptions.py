# try/except/else/finally, except-as, with.
try:
    f()
except E as e:
    g(e)
except (T, U):
    h()
except:
    raise
else:
    i()
finally:
    j()

def r():
    try:
        return 1
    finally:
        return 2

for x in y:
    try:
        break
    finally:
        k()

with a as b, c:
    f(b)

with open(n) as (p, q):
    pass
