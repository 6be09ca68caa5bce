# Exceptions: raising and catching in loops, try/finally, custom exception classes.
class Miss(Exception):
    pass
def lookup(d, k):
    try:
        return d[k]
    except KeyError:
        raise Miss(k)
d = {i: i * 2 for i in range(0, 100, 2)}
hits = misses = fin = 0
for i in range(900000):
    try:
        try:
            hits += lookup(d, i % 100)
        finally:
            fin += 1
    except Miss as e:
        misses += 1
print("exceptions", hits, misses, fin)
