# Big integers: factorials, powers, Fibonacci numbers, division and text conversion.
check = 0
for rep in range(600):
    f = 1
    for i in range(2, 1000 + rep % 12):
        f *= i
    digits = len(str(f))
    a, b = 0, 1
    for i in range(4000 + rep % 12):
        a, b = b, a + b
    p = pow(3, 1500 + rep % 12)
    q, r = divmod(f, p)
    check += digits + len(str(a)) + a % 1000003 + q % 1000003 + r % 1000003 + (p >> 1000) % 9973
print("bigint", check)
