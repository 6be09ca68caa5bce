# Parameters, defaults, closures, decorators.
def f(a, b=1, *args, c, d=2, **kw):
    return a, b, args, c, d, kw

def g(*, k=3):
    return k

def counter():
    n = 0
    def inc(step=1):
        nonlocal n
        n += step
        return n
    return inc

def outer(x):
    def middle():
        def inner():
            return x
        return inner
    return middle

@dec
@mod.dec2(1)
def decorated():
    pass

@velin.bytecode
def plain():
    global G
    G = 1
    return G

h = lambda *a, **k: (a, k)
