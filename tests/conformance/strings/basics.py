# str indexing, slicing (step 1), concatenation, comparison, iteration, UTF-8 text,
# literals and escapes, repr quoting.
s = "abcdefgh"
print(s[0], s[-1], s[3], s[-8], s[2:5], s[:3], s[5:], s[-3:], s[:-3], s[:], s[1:1], s[5:2], s[1:100], s[-100:2])
for i in [8, -9, 100]:
    try:
        s[i]
    except IndexError:
        print("IndexError", i)
try:
    s["1"]
except TypeError:
    print("TypeError index")
try:
    s[0] = "x"
except TypeError:
    print("TypeError assign")
u = "h\u00e9llo w\u00f6rld \u20ac\U0001F600"
print(u, len(u), u[1], u[-1], u[-2], u[1:4], u.find("l"), u.find("\u20ac"), len(u.encode()))
print(list("h\u00e9\u20ac"), [ord(c) for c in "h\u00e9\u20ac\U0001F600"], chr(233), chr(0x20ac), chr(65))
print("\u00e9" < "\u20ac", "a" < "b" < "ba" < "bb", "" < "a", "Z" < "a")
print("abc" == "abc", "abc" != "abd", "abc" < "abd", "abc" > "ab", "abc" >= "abc", "a" * 3 == "aaa")
print("x" + "y" + "", "" + "", ("a" "b" 'c'), """tri
ple""", r"raw\n", len(r"\n"), b"by" + b"tes")
print("tab\there", "nl\\n", "quote\"s", 'single\'s', "\x41\x42", "\101", "\u0041", "a\0b" == "a\x00b")
print(repr("it's"), repr('say "hi"'), repr("both ' and \""), repr("\n\t\r\\"), repr("\x00\x1f\x7f"), repr(""))
print(repr("caf\u00e9"), repr("\u20ac"), str("plain"), str(12), str(-3), str(None), str(True), str([1, "a"]))
acc = ""
for ch in "hello":
    acc = ch + acc
print(acc, "".join(reversed("hello")), "hello"[::1], "hello"[0:5:1], "hello"[None:None:None])
print(len(""), len("abc"), bool(""), bool(" "), "abc" * 2, "-" * 10)
print("%s" % "x", "%r" % "x", "%5s|%-5s|" % ("ab", "cd"), "%.1s" % "abc", "%%", "%c%c" % (72, "i"))
words = "the quick brown fox jumps over the lazy dog".split()
print(sorted(words), sorted(set(words)), max(words), min(words))
counts = {}
for w in words:
    counts[w] = counts.get(w, 0) + 1
print(sorted(counts.items()))
print(str(b"ab"), str(b"ab", "utf-8"), str(bytearray(b"xy"), "utf-8"), repr(str()))
