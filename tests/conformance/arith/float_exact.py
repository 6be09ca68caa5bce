# Floats whose values and printed forms do not depend on precision: dyadic values,
# integral results, rounding, floor division and modulo signs, special values.
vals = [0.5, 1.25, -2.75, 3.0, 1024.5, -0.125, 6.0, 100.0]
for a in vals:
    print(a, -a, abs(a), a * 2, a / 2, a + 0.25, a - 1.5, int(a), round(a), a == int(a))
for a, b in [(-7.0, 2), (7.0, -2), (7.5, 2), (-7.5, 2), (0.0, -1), (6.0, 1.5), (-6.0, 4)]:
    print(a, b, a // b, a % b, divmod(a, b))
print(1e16, 1e15, 1.0, 10.0, 1.5e3, 2.5e-1, 1e-2 == 0.01, 0.1, 0.2)
print(float("inf"), -float("inf"), float("-inf") < 0, float("nan") != float("nan"))
print(float("1_0.5"), float("  2.5  "), float("-0"), float(3), float(-2**20), float("Infinity"))
print(round(2.5), round(3.5), round(-2.5), round(0.5), round(1.5), round(-0.5), round(7.0))
print(int(2.9), int(-2.9), int(-0.5), int(2**40 + 0.0) == 2**40)
print(3 / 2, 7 / 7, -9 / 4, 2**-2, 10 / 4, 1 / 8)
print(2.0 ** 10, (-8.0) ** 2, 0.0 ** 0, 2 ** 0.0)
print(1 < 1.5 < 2, 2.0 == 2, 2 == 2.0, 0.5 > 0, -0.0 == 0.0, 1.0 in [1], hash(2.0) == hash(2))
print(sum([0.5, 0.25, 0.125]), max(1.5, 2, 0.5), min([2.5, -1.0, 3]), sorted([2.5, -1.0, 0.5]))
print("%.2f %.3f %.1f %.0f %6.2f %-8.3f|" % (3.14159, 2.71828, -0.375, 2.75, 1.0 / 3, 12.5))
print("{:.2f} {:.4f} {:.1e} {:g} {:g} {:.3g}".format(3.14159, 1 / 3, 12345.0, 0.0001, 1e-05, 2 / 3))
print(float("-0.0"), -0.0, 0.0 * -1, repr(-0.0))
for s in ["1e", "1e+", "inf5", "", "1.2.3", "abc", "--1"]:
    try:
        float(s)
        print("parsed", s)
    except ValueError:
        print("ValueError", repr(s))
for a, b in [(1.0, 0.0), (1, 0.0), (0.0, 0.0)]:
    try:
        print(a / b)
    except ZeroDivisionError:
        print("ZeroDivisionError /")
    try:
        print(a // b)
    except ZeroDivisionError:
        print("ZeroDivisionError //")
    try:
        print(a % b)
    except ZeroDivisionError:
        print("ZeroDivisionError %")
