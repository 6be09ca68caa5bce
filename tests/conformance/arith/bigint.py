# Arbitrary-precision integers: arithmetic, division signs, bit operations on negative
# numbers, powers, conversions to text and back.
a = 2**100
b = 3**50
c = -(7**40)
for x, y in [(a, b), (b, a), (a, c), (c, a), (c, -b), (a, 3), (-a, 3), (a, -3), (-a, -3),
             (2**64, 2**32), (2**64 + 1, 2**32 - 1), (10**30, 10**15), (-(2**40), 3)]:
    print(x + y, x - y, x * y)
    q, r = divmod(x, y)
    assert q * y + r == x
    assert (r == 0) or ((r < 0) == (y < 0))
    print(q, r, x // y, x % y)
    print(x & y, x | y, x ^ y)
    print(x < y, x <= y, x == y, x != y, x > y, x >= y)

print(-(2**40) >> 1, (-(2**40) - 1) >> 1, ~(2**40), -(2**40) & 0xFF, -(2**40) | 1, (2**40) ^ -1)
print(-5 >> 1, (-2**70) >> 3, (-2**70 - 1) >> 3, (2**70) >> 69, (2**70) >> 71, 1 << 100)
print((2**100 - 1) & (2**64 + 5), (-2**100) & (2**64 - 1), (-2**100) | (2**10), (-2**65) ^ (-2**64))
print(2**200 // 2**100 == 2**100, 2**200 % (2**100 + 1), (-2**200) % (2**100 + 1))
print(10**50 // 7, 10**50 % 7, -(10**50) // 7, -(10**50) % 7)

# Powers, factorial, Fibonacci.
f = 1
for i in range(1, 41):
    f *= i
print(f, len(str(f)))
fa, fb = 0, 1
for i in range(300):
    fa, fb = fb, fa + fb
print(fa)
print(pow(2, 127) - 1, 17 ** 17, (-3) ** 41, 2 ** -1 == 0.5)

# Text conversions.
n = 123456789012345678901234567890
print(str(n), repr(-n), hex(n), oct(n), bin(2**70 + 5), hex(-n))
print(int("123456789012345678901234567890") == n, int("-" + str(n)) == -n)
print(int("ffffffffffffffffffff", 16), int("zzzzzzzzzzzzz", 36), int("1" * 70, 2))
print(int("  -1_000_000_000_000_000  "), int(b"99999999999999999999"), int("0x1F", 16), int("0b101", 0))
print("%d %x %X %o" % (n, n, n, n), "{:,}".format(2**40), "{:x}".format(2**64), "{:b}".format(2**33))

# Conversions back to small values, equality and hashing consistency.
big = 2**40
small = big // 2**20
print(small, small == 1048576, (big - big) == 0, big // big, -(-big) == big)
d = {2**40: "a", 5: "b"}
print(d[2**20 * 2**20], d[10 // 2], (2**40) in d, 2**41 in d)
print((2**31).bit_length(), (-2**30).bit_length(), (0).bit_length(), (255).bit_length(),
      (2**100).bit_length(), (-1).bit_length(), (2**64 - 1).bit_length())
print(abs(-2**80), -abs(2**80), +(2**80), int(2**80), bool(2**80), bool(2**80 - 2**80))
print(sorted([2**65, -2**65, 3, 2**33, -7, 0]), max(2**65, 2**64), min(-2**65, 5))
