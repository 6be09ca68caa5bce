# Small-integer and float arithmetic, for loops over ranges, tuples, lists and strs,
# bytecode calls and method calls allocate nothing on the heap.
import gc

def arith(n, unused1, unused2):
    total = 0
    i = 0
    while i < n:
        total += i * 3 - (i // 2) % 7
        i += 1
    return total

def loops(t, l, u):
    total = 0
    for x in t:
        total += x
    for x in l:
        total -= x
    for x in u:
        for y in u:
            total += x * y
    return total

def leaf(a, b=1):
    return a + b

def calls(n, unused1, unused2):
    i = 0
    while i < n:
        i = leaf(i)
    return i

def floats(x, y, n):
    total = 0.0
    i = 0
    while i < n:
        total = total + x * y - x / 4.0
        i += 1
    return total

def ranges_and_strs(n, text, unused):
    total = 0
    for i in range(n):
        total += i
    for c in text:
        if c == "a":
            total += 1
    return total

class Counter:
    def __init__(self):
        self.n = 0

    def add(self, k):
        self.n = self.n + k
        return self.n

def methods(counter, n, unused):
    i = 0
    while i < n:
        counter.add(1)
        i += 1
    return counter.n

def measure(fun, a, b, c):
    # Locals only: nothing here stores into a dict.
    fun(a, b, c)
    # Nothing left for a collection during the measured call to free.
    gc.collect()
    before = gc.mem_alloc()
    fun(a, b, c)
    after = gc.mem_alloc()
    return after - before

assert measure(arith, 1000, 0, 0) == 0
assert measure(loops, (1, 2, 3), [4, 5, 6], (7, 8)) == 0
assert measure(calls, 1000, 0, 0) == 0
assert measure(floats, 1.5, 0.25, 1000) == 0
assert measure(ranges_and_strs, 1000, "banana", 0) == 0
assert measure(methods, Counter(), 1000, 0) == 0
# The measurement sees an allocation when there is one (kept alive, so that a collection
# between the two calls cannot hide it).
kept = []
def allocates(a, b, c):
    kept.append([a, b, c])
assert measure(allocates, 1, 2, 3) > 0
