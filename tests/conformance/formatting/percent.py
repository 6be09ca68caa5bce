# printf-style % formatting of ints, strings and exactly representable floats.
print("%5.2f|%-4d|%x|%#o|%c" % (3.14159, 7, 255, 8, 65))
print("%d %i %u" % (-3, 42, 7), "%05d" % 42, "%-5d|" % 42, "%+d %+d" % (5, -5), "% d" % 5)
print("%x %X %#x %#X %o %#o" % (255, 255, 255, 255, 8, 8), "%08x" % 0xbeef, "%-8x|" % 10)
print("%s %s %s" % (None, True, [1, 2]), "%r %r" % ("a", 1), "%s and %r" % ("a", "a"))
print("%10s|%-10s|%.2s|%5.1s|" % ("right", "left", "trunc", "xy"))
print("%(name)s is %(age)d" % {"name": "Ann", "age": 30}, "%(a)s%(a)s" % {"a": "x"})
print("%*d|%-*d|%.*f" % (5, 42, 5, 42, 2, 1.5))
print("%d%%" % 50, "%%d" % (), "%c" % "z", "%5c|" % "q")
print("%d" % 3.99, "%d" % -3.99, "%i" % True, "%x" % 2**70, "%d" % -2**65)
print("%e" % 0, "%E" % 1.5, "%.2e" % 1234.5, "%g" % 0.0001, "%g" % 0.00001, "%G" % 1e-10, "%g" % 100000.0, "%g" % 1e6)
print("%.10f" % 0.5, "%f" % 1.5, "%.0f" % 0.75, "%.0f" % 1.25, "%.3f" % -0.0636, "%08.3f" % -3.25)
print("%s" % (1,), "%s" % [1], "%s" % ((1, 2),), "%s-%s" % (1, 2))
print(b"%s|%d|%x" % (b"raw", 5, 255), b"%5s|" % b"ab", b"%c" % 65)
for fmt, args in [("%s", (1, 2)), ("%d", "x"), ("%(a)s", (1,)), ("%d %d", (1,)), ("%c", "ab"), ("%c", 1.5)]:
    try:
        fmt % args
        print(fmt, "no error")
    except TypeError:
        print(fmt, "TypeError")
for fmt in ["%", "%z", "%(a", "%5"]:
    try:
        fmt % {"a": 1} if "(" in fmt else fmt % 1
        print(fmt, "no error")
    except ValueError:
        print(repr(fmt), "ValueError")
try:
    "%(b)s" % {"a": 1}
except KeyError as e:
    print("KeyError", e.args)
