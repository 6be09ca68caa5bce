# Argument-binding errors and their messages (this dialect's texts).
def f(a, b=2):
    return a
def g(a, b):
    return a
def kwonly(*, k):
    return k
def kwonly_def(*, k, x=1):
    return k

cases = [
    (lambda: f(), "function takes 1 positional arguments but 0 were given"),
    (lambda: f(1, 2, 3), "function takes 2 positional arguments but 3 were given"),
    (lambda: g(1, a=2), "function got multiple values for argument 'a'"),
    (lambda: g(b=1), "function missing required positional argument #0"),
    (lambda: g(1, c=2), "unexpected keyword argument 'c'"),
    (lambda: kwonly(), "function missing keyword-only argument"),
    (lambda: kwonly(x=1), "unexpected keyword argument 'x'"),
    (lambda: kwonly_def(), "function missing required keyword argument 'k'"),
    (lambda: f(**{1: 2}), "keywords must be strings"),
    (lambda: f(*1), "'int' object isn't iterable"),
    (lambda: (1)(), "'int' object isn't callable"),
]
for fun, msg in cases:
    try:
        fun()
    except TypeError as e:
        assert e.args[0] == msg, (e.args[0], msg)
    else:
        assert False, msg

assert kwonly(k=3) == 3 and kwonly_def(k=4) == 4
