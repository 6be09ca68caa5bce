# Small-integer arithmetic, for loops over tuples and lists, and bytecode calls allocate
# nothing on the heap.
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

def measure(fun, a, b, c):
    # Locals only: nothing here stores into a dict.
    fun(a, b, c)
    before = gc.mem_alloc()
    fun(a, b, c)
    after = gc.mem_alloc()
    return after - before

assert measure(arith, 1000, 0, 0) == 0
assert measure(loops, (1, 2, 3), [4, 5, 6], (7, 8)) == 0
assert measure(calls, 1000, 0, 0) == 0
