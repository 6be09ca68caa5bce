# Small-integer arithmetic: floor division and modulo signs, shifts, bit operations,
# comparisons, and the boundaries of the 31-bit small-integer range.
vals = [0, 1, -1, 2, -2, 7, -7, 13, -13, 100, -100, 2**30 - 1, -2**30]
divs = [1, -1, 2, -2, 3, -3, 7, -7]
for a in vals:
    row = []
    for b in divs:
        q, r = divmod(a, b)
        assert q * b + r == a
        row.append("%d,%d,%d,%d" % (a // b, a % b, q, r))
    print(a, " ".join(row))

for a in [0, 1, -1, 5, -5, 0x55, -0x55, 2**30 - 1, -2**30]:
    print(a, a & 0xF0, a | 3, a ^ -1, ~a, a >> 1, a >> 31, a >> 100, a << 1, a << 3)

# Results that leave the small range must be exact.
edge = [2**30 - 1, 2**30, -2**30, -2**30 - 1, 2**31 - 1, 2**31, -2**31, 2**32]
for x in edge:
    print(x, x + 1, x - 1, -x, abs(x), x * 2, x * -3, x // 7, x % 7, x * x)

print(-(-2**30), -(-2**30) - 1, 1 << 29, 1 << 30, 1 << 31, 1 << 62, 1 << 64)
print((2**30 - 1) + 1, (2**30 - 1) * 2, 46341 * 46341, 65536 * 32768, -65536 * 16384)
print(7 ** 2, 2 ** 0, 0 ** 0, (-3) ** 3, (-2) ** 31, 3 ** 40)

# Comparisons and chained comparisons.
print(1 < 2 < 3, 1 < 3 < 2, 3 > 2 >= 2, 1 == 1.0, 2 != 2, -0 == 0)
print(max(3, 1, 2), min(3, -1, 2), abs(-5), abs(5), abs(-2**30))
x = 5
x += 3; x -= 1; x *= 4; x //= 3; x %= 5; x **= 3; x <<= 2; x >>= 1; x |= 1; x ^= 6; x &= 0xff
print(x)
# Integer literals in every base.
print(0x7fffffff, 0o777, 0b1011, 1_000_000, 0xdead_beef, 0O17, 0B1)
print(True + True, True * 5, False - 1, -True, ~False)
