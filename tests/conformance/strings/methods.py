# str methods the dialect provides, with their edge cases (empty needles, ranges,
# negative indexes, maxsplit, chars arguments).
s = "hello, world, hello"
for sub in ["hello", "o", "", "xyz", "world", "lo, w", "h"]:
    print(repr(sub), s.find(sub), s.rfind(sub), s.count(sub), sub in s,
          s.startswith(sub), s.endswith(sub))
print(s.find("o", 5), s.find("o", 5, 8), s.find("o", -5), s.rfind("o", 0, 5), s.find("l", 10, 3))
print(s.count("l", 3), s.count("l", 3, -3), s.count("", 2, 5), "abc".count(""), "".count(""))
print(s.index("world"), s.rindex("hello"), s.startswith("world", 7), s.endswith("world", 0, 12))
print(s.startswith(("x", "he")), s.endswith(("lo", "zz")), "abc".startswith(""), "".endswith(""))
for bad in ["index", "rindex"]:
    try:
        getattr(s, bad)("nothere")
    except ValueError:
        print(bad, "ValueError")

print("a,b,,c".split(","), "a,b,,c".split(",", 1), "a,b,,c".split(",", 0), ",a,".split(","))
print("  a  b  ".split(), "  a  b  ".split(None, 1), "a b c".split(" ", -1), "".split(), "".split(","))
print("a\tb\nc\r\nd  e".split(), "abcabc".split("bc"), "aaaa".split("aa"), "x".split("x"))
print("a,b,c".rsplit(",", 1), "a,b,c".rsplit(","), "a,,b".rsplit(",", 5), "abab".rsplit("b", 1))
print("a\nb\r\nc\r".splitlines(), "a\nb\r\nc\r".splitlines(True), "\n\n".splitlines(), "x".splitlines())
print("a\nb\n".splitlines(keepends=True), "".splitlines(), "no end".splitlines(keepends=False))
try:
    "x".split("")
except ValueError:
    print("split empty ValueError")

print(repr("  hi  ".strip()), repr("  hi  ".lstrip()), repr("  hi  ".rstrip()), repr("\t\n x \r\f\v".strip()))
print("xxhixx".strip("x"), "xyhiyx".strip("xy"), "abcba".lstrip("ab"), "abcba".rstrip("ab"), "aaa".strip("a") == "")
print("abc".replace("", "-"), "aaa".replace("a", "b", 2), "aaa".replace("a", "b", 0), "abc".replace("x", "y"))
print("aaaa".replace("aa", "b"), "abab".replace("ab", "ABAB"), "a.b.c".replace(".", ""), "x".replace("x", "yy", -1))
print("key=value=x".partition("="), "key=value=x".rpartition("="), "abc".partition("x"), "abc".rpartition("x"))
for m in ["partition", "rpartition"]:
    try:
        getattr("abc", m)("")
    except ValueError:
        print(m, "ValueError")
print(repr("ab".center(4)), repr("ab".center(6)), repr("abc".center(2)), repr("".center(3)), repr("a".center(4)))
print("Hello World 123".lower(), "Hello World 123".upper(), "".lower() == "")
tests = ["", " ", "abc", "ABC", "aBc", "123", "12a", " \t\n", "abc1", "ABC1", "a b", "Hello", "HELLO!", "x1y"]
for t in tests:
    print(repr(t), t.isspace(), t.isalpha(), t.isdigit(), t.isupper(), t.islower())
print("-".join(["a", "b", "c"]), "".join([]), ", ".join(("x",)), "".join(str(i) for i in range(5)))
print("ab".join("xyz"), " ".join(map(str, [1, 2, 3])), "-".join(["", ""]))
try:
    ",".join(["a", 1])
except TypeError:
    print("join TypeError")
print("abc".encode(), "héllo".encode("utf-8"), "x".encode("utf-8").decode())
print("%s|%s" % ("a".center(3), "bc".center(4)))
