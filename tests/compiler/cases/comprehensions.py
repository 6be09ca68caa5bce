# Comprehensions and generator expressions as scopes.
a = [x * 2 for x in y]
b = {k: v for k, v in items if v}
c = {x for x in y for z in x if z}
d = (x for x in y)
e = sum(x for x in y)
def f(y):
    return [(t := x) for x in y], t
