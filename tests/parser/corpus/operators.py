# Every operator and delimiter, in expressions.
a = b + c - d * e / f // g % h ** i @ j
a += 1; a -= 2; a *= 3; a /= 4; a //= 5; a %= 6; a **= 7; a @= m
a &= 1; a |= 2; a ^= 3; a <<= 4; a >>= 5
x = (a & b) | (c ^ d) & ~e
y = a << 2 >> 1
z = a < b <= c > d >= e == f != g
w = [1, 2, 3][1:2:1]
v = {'k': 1, 'j': 2}
u = {1, 2}
t = lambda q: q
s = f(*args, **kwargs)
r = a if b else c
p = not a and b or c
o = a is not b
n = a not in b
if (m := 10) > 5:
    pass
def g(a, b=1, *c, d, **e) -> int:
    return ...
x.y.z = 1
print(a, end='')
