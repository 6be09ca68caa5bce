# Generators: yield, yield from, a generator lambda.
def gen(n):
    for i in range(n):
        x = yield i
        yield
    yield from other(n)

lam = lambda: (yield)
