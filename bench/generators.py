# Generators: pipelines of generator functions and generator expressions.
def naturals(n):
    i = 0
    while i < n:
        yield i
        i += 1
def squares(it):
    for v in it:
        yield v * v
def evens(it):
    for v in it:
        if v % 2 == 0:
            yield v
total = 0
for rep in range(56):
    total += sum(evens(squares(naturals(60000))))
    total += sum(x & 255 for x in range(60000) if x % 3)
print("generators", total % 1000000007)
