# Closures: counters with nonlocal, function factories, composed lambdas.
def make_acc(step):
    total = 0
    def add(v):
        nonlocal total
        total += v * step
        return total
    return add
def compose(f, g):
    return lambda x: f(g(x))
accs = [make_acc(k) for k in range(1, 6)]
inc = compose(lambda x: x + 1, lambda x: x * 2)
r = 0
for i in range(1500000):
    a = accs[i % 5]
    r = (r + a(i & 15) + inc(i)) & 0xFFFFFF
print("closures", r, [a(0) for a in accs])
