# cpython
# Methods over texts long enough to cross the sizes the implementation treats specially:
# replace and split remember the first 128 matches and 64 pieces of their first pass,
# join keeps the first 64 items, texts over 255 bytes are never interned, the length of
# a text is counted sixteen bytes at a time in rows of up to 255. Counts of matches,
# pieces and items around those sizes, limits just below, at and above them, patterns
# that overlap themselves, and two- and three-byte characters.


def show(r):
    if isinstance(r, list):
        return (len(r), r[:3], r[-3:], sum(len(x) for x in r))
    if isinstance(r, (str, bytes, bytearray)):
        return (type(r).__name__, len(r), r[:12], r[-12:])
    return r


def unit(n, pat, filler):
    return filler.join([pat] * n)


# replace: match counts around 128, limits around them, growing, shrinking, deleting.
for n in (0, 1, 127, 128, 129, 300):
    s = unit(n, "ab", "-") + "!"
    for limit in (-1, 0, 1, 127, 128, 129, 1000):
        print("replace", n, limit, show(s.replace("ab", "XYZ", limit)), show(s.replace("ab", "", limit)),
              show(s.replace("-", "", limit)))
# Overlapping patterns take the leftmost match and go on after it.
for s in ("a" * 5, "a" * 257, "aaaXaaaa" * 40):
    print("overlap", show(s.replace("aa", "b")), show(s.replace("aaa", "aa")), s.count("aa"),
          show(s.replace("aa", "b", 100)))
# Non-ASCII text and patterns; empty patterns insert around each character.
t = "\u00e9t\u00e9 \u20ac10, " * 90
print("nonascii", show(t.replace("\u00e9", "e")), show(t.replace("\u20ac", "EUR")), show(t.replace(" ", "")),
      show(t.replace("", "|", 130)), show(t[:40].replace("", "|")), len(t), t.count("\u00e9"))
# bytes and bytearray take the same paths, their results keep their types.
b = unit(200, "xy", ".").encode()
for obj in (b, bytearray(b)):
    print("bytes", show(obj.replace(b"xy", b"Q")), show(obj.replace(b".", b"..", 129)), show(obj.replace(b"zz", b"")))

# split: piece counts around 64, with separators and white space, limits around them.
for n in (1, 63, 64, 65, 200):
    words = " ".join("w%d" % i for i in range(n))
    csv = ",".join("w%d" % i for i in range(n))
    multi = "<>".join("w%d" % i for i in range(n))
    for limit in (-1, 0, 1, 62, 63, 64, 65, 199):
        print("split", n, limit, show(words.split(None, limit)), show(csv.split(",", limit)),
              show(multi.split("<>", limit)), show(csv.rsplit(",", limit)))
    print("split ws", n, show(("  \t" + words.replace(" ", " \n ") + "  ").split()), show(csv.split(",,")))
# Empty pieces, a separator at both ends, non-ASCII pieces.
s = "," * 100
print("empties", show(s.split(",")), show(s.split(",", 70)), show(s.rsplit(",", 70)))
s = "\u00e9\u20ac|" * 70
print("nonascii split", show(s.split("|")), show(s.split("\u20ac|", 65)), show(s.split()))
b = b" ".join(b"b%d" % i for i in range(100))
print("bytes split", show(b.split()), show(b.split(b" ", 64)), show(bytearray(b).split(b" ")))

# join: items around 64, interned and built texts mixed, long results.
names = ["alpha", "beta", "gamma", "delta"]
for n in (0, 1, 63, 64, 65, 300):
    items = [names[i % 4] if i % 3 else "n" + str(i) for i in range(n)]
    print("join", n, show(",".join(items)), show("".join(items)), show(" :: ".join(items)),
          show("\u00e9".join(items)), show(",".join(tuple(items))), show(",".join(iter(items))))
print("join bytes", show(b"-".join([b"ab", bytearray(b"cd")] * 40)), show(bytearray(b"").join([b"x"] * 70)))

# Positions and lengths in long non-ASCII texts: lengths in characters over many rows.
for n in (15, 16, 17, 255, 256, 257, 300):
    s = "\u00e9a\u20ac" * n + "end"
    print("len", n, len(s), s.find("end"), s.rfind("\u20ac"), s.index("a", 3 * n - 3), s.count("\u20ac"),
          s.rfind("\u00e9a"), s[3 * n - 1], s[-4])
big = "x\u00e9" * 2100 + "y"
print("big", len(big), big.find("y"), big.rfind("x"), big.rfind("\u00e9x", 0, 2001), big.find("\u00e9y"))

# Texts of 255 and 256 bytes equal to texts built another way, as dict keys and in sets.
for n in (254, 255, 256, 300):
    a = "k" * n
    c = "".join(["k"] * n)
    d = {a: n}
    print("long keys", n, a == c, hash(a) == hash(c), d.get(c), c in {a}, len({a, c}))

# count and replace with the needle at every position of texts around 16 and 32 bytes
# (candidates are found sixteen at a time), needles of 1, 2, 3 and 17 bytes, needles whose
# first bytes repeat, and matches that end exactly at the end of the text.
for size in (1, 2, 15, 16, 17, 18, 31, 32, 33, 47, 48):
    sums = []
    for needle in ("q", "qz", "qqz", "q" * 16 + "z", "\u00e9"):
        total = 0
        for at in range(size + 1):
            s = ("ab" * size)[:at] + needle + ("ba" * size)[: max(0, size - at)]
            s2 = s + needle
            total += s.count(needle) * 7 + s2.count(needle) + len(s2.replace(needle, "#")) * 3
            total += len(s2.replace(needle, "", 1)) + s.find(needle) + s2.rfind(needle)
            total += ("q" * size).count("qq") + len(("q" * size + "z").replace("qz", "!"))
        sums.append(total)
    print("edges", size, sums)
