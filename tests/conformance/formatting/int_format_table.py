# A table of integer format fields (fill, alignment, sign, #, 0, width,
# grouping, base) applied to small, negative and big integers, through format() and
# through the equivalent % conversions where one exists.
values = [0, 7, -7, 255, -4096, 123456789, -2**31, 2**64 + 3]
formats = []
for align in ["", "<", ">", "^", "=", "*<", "*>", "*^", "_="]:
    for sign in ["", "+", " ", "-"]:
        for width in ["", "1", "12"]:
            for typ in ["d", "x", "X", "o", "b", ""]:
                formats.append(align + sign + width + typ)
for extra in ["#x", "#X", "#o", "#b", "#12x", "#012x", "012d", "+012d", " 012d", "012", ",", ",d", "_d", "_x", "_b",
              "_o", "12,", "<12,", "^15_", "#_x", "+,", "c"]:
    formats.append(extra)
lines = 0
for fmt in formats:
    row = []
    for v in values:
        if fmt == "c" and not 0 < v < 128:
            continue
        row.append(("{:" + fmt + "}").format(v))
    print(repr(fmt), "|".join(row))
    lines += 1
print(lines, "formats")
for v in values:
    print("%d|%5d|%-8d|%+d|% d|%08d|%x|%#x|%X|%#X|%o|%#o|%10x|%-10o|" % (v, v, v, v, v, v, v, v, v, v, v, v, v, v))
for s in ["abc", "", "longer text"]:
    print("{:5}|{:<5}|{:>5}|{:^5}|{:*^9}|{:.2}|{:8.3}|".format(s, s, s, s, s, s, s), "%5s|%-5s|%.1s|" % (s, s, s))
