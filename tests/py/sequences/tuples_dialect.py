# Tuple slices need step 1; repetition counts past the word raise OverflowError.
def attempt(f):
    try:
        return f()
    except Exception as e:
        return repr(e).split('(')[0] + ': ' + str(e)
t = (1, 2, 3, 4)
print(t[::1], t[1:3:None])
print(attempt(lambda: t[::2]))
print(attempt(lambda: t[::-1]))
print(attempt(lambda: t * (2**30)))
print(attempt(lambda: [1, 2] * (2**30)))
# Deeply nested tuples: hashing, comparison and printing stop at the native stack's limit.
def nest(n):
    t = ()
    for i in range(n):
        t = (t,)
    return t
deep = nest(2500)
print(attempt(lambda: hash(deep)))
deep = None
deep = nest(1500)
other = nest(1500)
print(attempt(lambda: deep == other))
print(attempt(lambda: str(deep)))
