# Floats are single precision: 2**24 + 1 is not representable, the range ends near
# 3.4e38 (larger values are infinite) and tiny values underflow to zero.
x = 16777216.0
print(x + 1.0 == x, float(2**24 + 1) == float(2**24))
print(1e39 == float("inf"), 3e38 * 10 == float("inf"), 2.0 ** 128 == float("inf"))
print(1e-50 == 0.0, 1e-30 * 1e-30 == 0.0)
print(abs(int(1e30) - 10**30) > 10**16)
