# An uncaught exception: the traceback goes to stdout and the exit status is 1.
def f(x):
    return g(x)

def g(x):
    raise ValueError('bad value', x)

f(3)
