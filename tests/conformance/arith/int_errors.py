# Integer errors: division by zero, negative shifts, bad literals, bad bases.
for op in ["1 // 0", "1 % 0", "divmod(1, 0)", "1 / 0", "2**100 // 0", "2**100 % 0", "(2**100) / 0"]:
    try:
        eval(op)
        print(op, "no error")
    except ZeroDivisionError:
        print(op, "ZeroDivisionError")
for op in ["1 << -1", "1 >> -1", "(2**100) << -1", "(2**100) >> -5"]:
    try:
        eval(op)
        print(op, "no error")
    except ValueError:
        print(op, "ValueError")
for s, base in [("12", 10), ("0x1F", 0), ("0x1F", 16), ("0x1F", 10), ("012", 0), ("00", 0),
                ("0", 0), ("0o17", 0), ("0b2", 0), ("z", 36), ("Z", 36), ("12a", 10),
                ("", 10), (" ", 10), ("-", 10), ("+5", 10), ("1_000", 10), ("10" * 12, 10),
                ("7fffffff", 16), ("-80000000", 16), ("  42\n", 10), ("4 2", 10)]:
    try:
        print(repr(s), base, int(s, base))
    except ValueError:
        print(repr(s), base, "ValueError")
for bad in ["1", 2.5, None, [1]]:
    try:
        print(int(bad))
    except TypeError:
        print("TypeError", type(bad).__name__)
try:
    int(float("inf"))
except OverflowError:
    print("OverflowError inf")
try:
    int(float("nan"))
except ValueError:
    print("ValueError nan")
try:
    1 + "a"
except TypeError:
    print("TypeError int + str")
try:
    "a" * "b"
except TypeError:
    print("TypeError str * str")
print("ab" * 3, 3 * "ab", [0] * 3, 2 * (1,), "x" * -1, "x" * 0, [1] * -2)
