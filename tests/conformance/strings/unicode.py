# Non-ASCII text: lengths and indexes count code points (the text is UTF-8 inside),
# searching, splitting, replacing and slicing multi-byte characters, encode/decode.
words = ["caf\u00e9", "\u65e5\u672c\u8a9e", "\U0001F642ok", "na\u00efve", "\u20ac5"]
for w in words:
    print(w, len(w), len(w.encode()), w[0], w[-1], w[1:3], w.find(w[-1]), list(w.encode())[:3])
s = "h\u00e9llo w\u00f6rld \u00e9t\u00e9"
print(s.split("\u00f6"), s.split(), s.count("\u00e9"), s.replace("\u00e9", "e"), s.find("w"), s.rfind("\u00e9"))
print(s.startswith("h\u00e9"), s.endswith("t\u00e9"), "\u00e9" in s, s.index("l"), s.partition(" "), s.lower() == s, "CAF\u00e9".lower())
print("\u00e9".join(["a", "b", "c"]), ("\u20ac" * 3).count("\u20ac"), "\u65e5\u672c\u8a9e"[1], "\u65e5\u672c\u8a9e".find("\u8a9e"))
b = "\u00e9\u20ac\U0001F642".encode("utf-8")
print(b, len(b), b.decode(), b.decode() == "\u00e9\u20ac\U0001F642", str(b, "utf-8")[1])
print([ord(c) for c in "a\u00e9\u20ac\U0001F642"], chr(0x1F642) == "\U0001F642", chr(0xe9) + chr(0x20ac))
print(sorted(["\u00e9", "e", "z", "\u20ac", "a"]), max("a\u00e9"), min("\u20acz"), "\u00e9" > "e")
t = "\u00e9t\u00e9"
acc = []
for ch in t:
    acc.append(ch)
print(acc, "".join(reversed(t)), t[::1], t[-2:], t[:-1], t.strip("\u00e9"), t.lstrip("\u00e9"))
