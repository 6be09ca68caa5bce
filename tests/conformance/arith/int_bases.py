# Integer text in every base 2..36: a reference conversion written in Python, checked
# against int(text, base) and, for 2, 8, 10, 16, against bin/oct/str/hex and format.
DIG = "0123456789abcdefghijklmnopqrstuvwxyz"
def to_base(n, b):
    if n == 0:
        return "0"
    neg = n < 0
    n = -n if neg else n
    out = []
    while n:
        n, r = divmod(n, b)
        out.append(DIG[r])
    return ("-" if neg else "") + "".join(reversed(out))
values = [0, 1, -1, 35, 36, 255, -256, 2**15, 2**16 + 1, 2**30 - 1, -2**30, 2**31, 2**32 - 1,
          10**12, -(10**18) - 7, 2**64 + 1, 3**50, -(7**33)]
bad = 0
for base in range(2, 37):
    row = []
    for v in values:
        s = to_base(v, base)
        if int(s, base) != v or int(s.upper(), base) != v:
            bad += 1
        row.append(s)
    if base in (2, 3, 7, 8, 10, 16, 36):
        print(base, " ".join(row))
print("mismatches", bad)
for v in values:
    assert bin(v) == ("-0b" if v < 0 else "0b") + to_base(abs(v), 2)
    assert oct(v) == ("-0o" if v < 0 else "0o") + to_base(abs(v), 8)
    assert hex(v) == ("-0x" if v < 0 else "0x") + to_base(abs(v), 16)
    assert str(v) == to_base(v, 10)
    assert "{:b}".format(v) == to_base(v, 2) and "{:x}".format(v) == to_base(v, 16)
    assert "%x" % v == to_base(v, 16) and "%o" % v == to_base(v, 8) and "%d" % v == str(v)
print("ok", [int("1" * k) for k in (1, 9, 10, 11, 19, 20)], int("-" + "9" * 30) + 10**30)
print([int(s, 0) for s in ["0b1010", "0o17", "0x_ff", "1_2", "0", "-0x10", "  0B11 "]])
