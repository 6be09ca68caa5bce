# Formatting: % with tuples and dicts, str.format with format fields, f-strings.
total = 0
for i in range(100000):
    s = "%s-%d-%5.2f-%x" % ("item", i, 1.5, i)
    t = "{}:{:>6}|{:<4}|{:08.3f}|{:,}".format("k", i, "ab", 2.25, i * 1000)
    u = f"{i:05d} {s!r} {i % 7}"
    v = "%(a)s/%(b)d" % {"a": "x", "b": i}
    total += len(s) + len(t) + len(u) + len(v)
print("str_format", total)
