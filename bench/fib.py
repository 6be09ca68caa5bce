# Recursion: naive Fibonacci (call overhead, small-integer arithmetic).
def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)
total = 0
for i in range(4):
    total += fib(30)
print("fib", total)
