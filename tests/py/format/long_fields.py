# cpython
# Fields whose text is longer than a number's usual few dozen bytes (big integers, wide
# zero padding, grouping), fields with nested replacement fields, and % conversions with
# and without width and precision.
big = 7 ** 120
for fmt in ("", ",", "_", "x", "_x", "#b", "080,", "0130", ">150", "^+140,", "=+150_", "<140"):
    s = ("{:" + fmt + "}").format(big)
    print(fmt, len(s), s[:24], s[-24:])
    print(fmt, len(("{:" + fmt + "}").format(-big)), ("{:" + fmt + "}").format(-big)[:24])
for n in (0, 5, -5, 123456789):
    print("{:064,}|{:070_x}|{:+066}|{: 065,}".format(n, n, n, n))
w = 70
print("{:{}}|{:>{w}}|{:^{w},}|{:{fill}>{w}}".format("x", 9, "y", big % 10 ** 30, "z", w=w, fill="*"))
print("{0:{1}.{2}}|{0!r:>12}|{0!s:<12}|".format("abcdef", 10, 3))
items = [None, True, 1.5, [1, "a"], {"k": (1, 2)}, b"by", "t\u00e9xt", 10 ** 30, ("t",)]
for it in items:
    print("%s|%r|%10s|%-12r|%.3s|%12.2r|" % (it, it, it, it, it, it))
print("%s %s %s" % ("a" * 100, big, "\u00e9" * 70))
print(b"%s|%5s|%.1s" % (b"bytes", b"ab", b"xyz"))
