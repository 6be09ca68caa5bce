# Range rules of the board: bounds are machine words, the zero-step message, lengths past
# sys.maxsize, iteration that ends at the word's limits.
def attempt(f):
    try:
        return f()
    except Exception as e:
        return repr(e).split('(')[0] + ': ' + str(e)
print(attempt(lambda: range(1, 2, 0)))
print(attempt(lambda: range(2**40)))
print(attempt(lambda: len(range(-2**30, 2**30))))
print(attempt(lambda: len(range(-2**31 + 1, 2**31 - 1))))
print(attempt(lambda: range(-2**31 + 1, 2**31 - 1)[5]))
big = 2**31 - 1
n = 0
for v in range(big - 10, big, 3):
    n += 1
print(n, v)
for v in range(-big + 10, -big, -4):
    n += 1
print(n, v)
print(range(0, big, big // 2)[1:], range(-5, 5, 3)[::-1])
print(attempt(lambda: range(1, 2, 3, 4)))
print(attempt(lambda: range(stop=3)))
