# cpython
# The interpreter's inline arithmetic on two small integers (& | ^ * % // and their
# augmented forms) against the general operators: signs, the ends of the 31-bit range,
# products and quotients that leave it, division by zero.
vals = [0, 1, -1, 2, -2, 7, -7, 1073741823, -1073741824, 46340, -46341, 65536, 32768, 3, -3]
ops = [
    ("&", lambda a, b: a & b),
    ("|", lambda a, b: a | b),
    ("^", lambda a, b: a ^ b),
    ("*", lambda a, b: a * b),
    ("%", lambda a, b: a % b if b else "zero"),
    ("//", lambda a, b: a // b if b else "zero"),
]
for name, op in ops:
    for a in vals:
        print(name, a, [op(a, b) for b in vals])


def augmented(a, b):
    r = []
    x = a
    x &= b
    r.append(x)
    x = a
    x |= b
    r.append(x)
    x = a
    x ^= b
    r.append(x)
    x = a
    x *= b
    r.append(x)
    if b:
        x = a
        x %= b
        r.append(x)
        x = a
        x //= b
        r.append(x)
    return r


print("augmented", [augmented(a, b) for a in vals for b in vals[::4]])
# Results that leave the small range keep going as big integers.
big = 1073741823 * 1073741823
print("big", big, big % 1000, -1073741824 // -1, (-1073741824 * -1) // 2, type(46341 * 46341))
for a, b in [(1, 0), (-5, 0), (0, 0)]:
    for what, f in [("%", lambda: a % b), ("//", lambda: a // b)]:
        try:
            f()
        except ZeroDivisionError:
            print("ZeroDivisionError", a, what, b)
