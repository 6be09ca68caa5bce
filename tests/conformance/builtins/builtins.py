# Built-in functions with their edge cases.
print(abs(-3), abs(3.5), abs(-2**70), all([1, "a"]), all([1, 0]), any([0, ""]), any(x > 2 for x in [1, 3]))
print(bin(0), bin(5), bin(-5), hex(0), hex(255), hex(-255), oct(8), oct(-8), bin(2**65), hex(2**64))
print(chr(65), chr(0x263a) == "\u263a", ord("A"), ord("\u00e9"), ord(b"a"), ord(bytearray(b"z")))
for bad in [lambda: chr(0x110000), lambda: ord("ab"), lambda: ord("")]:
    try:
        bad()
    except (ValueError, TypeError) as e:
        print(type(e).__name__)
print(divmod(7, 2), divmod(-7, 2), divmod(7, -2), divmod(2**70, 3), divmod(7.5, 2))
print(len("abc"), len([1, 2]), len({}), len(range(10)), len(b"ab"), len({1, 2}), len((1,)))
try:
    len(5)
except TypeError:
    print("TypeError len(int)")
print(max([1, 5, 3]), max(1, 5, 3), max("abc"), max([1, 2], [1, 3]), max([], default=7), max([3, 1], key=lambda v: -v))
print(min([4, 2, 8]), min(4, 2, 8), min("zyx"), min([], default=None), min(["bb", "a", "ccc"], key=len), max(1, 3, 3.0))
try:
    max([])
except ValueError:
    print("ValueError max empty")
print(sum([]), sum(range(10)), sum([1, 2], 10), sum([[1], [2, 3]], []), sum([0.5, 0.25]), sum((True, True)))
print(sorted([3, 1, 2]), sorted("bca"), sorted([3, 1, 2], reverse=True), sorted(["b", "A", "c"], key=str.lower), sorted({3: 1, 1: 2}))
try:
    sorted([3, 1], lambda x: x)  # lint: ok (the TypeError is the test)
except TypeError:
    print("TypeError sorted positional key")
try:
    sorted([1, "a"])
except TypeError:
    print("TypeError unorderable")
print(list(reversed([1, 2, 3])), list(reversed("abc")), list(reversed(range(3))), list(reversed((1, 2))))
print(list(enumerate("ab")), list(enumerate("ab", 5)), list(enumerate([], 3)), list(enumerate("x", start=-1)))
print(list(zip()), list(zip([1, 2, 3], "ab")), list(zip(range(3), range(3), range(3))), list(zip([1], [])))
print(list(map(str, [1, 2])), list(map(pow, [2, 3], [3, 2])), list(map(len, ["a", "bb"])), list(map(lambda a, b: a + b, "ab", "cde")))
print(list(filter(str.isdigit, "a1b2")), list(filter(None, [0, 1, 2, None])), list(filter(lambda v: v < 0, [1, -1])))
print(round(2.5), round(3.5), round(-1.5), round(7), round(25, -1), round(35, -1), round(-25, -1), round(1234, -2), round(5, 2))
print(pow(2, 10), pow(2, -1), pow(-2, 3), pow(3, 0), pow(0, 0), 2 ** 3 ** 2, (-2) ** 2, -2 ** 2)
it = iter([1, 2])
print(next(it), next(it), list(it), list(iter("ab")), list(iter((1,))))
print(isinstance(1, int), isinstance("a", str), isinstance([], (tuple, list)), isinstance(1.5, float), isinstance(None, type(None)))
print(type(1) is int, type("") is str, type([]) is list, type({}) is dict, type(()) is tuple, type(1.5) is float, type(None).__name__)
print(type(int).__name__, type(len).__name__ in ("builtin_function_or_method", "function"), int.__name__, str.__name__)
print(repr(1), repr("a'b"), repr([1, "x"]), repr((1,)), repr(None), repr(True), repr(b"x"), repr({1: "a"}), repr({1}))
print(str(1), str("x"), str([1]), str(None), str(-0), str(10**20))
print(bool(), bool(0), bool(1), bool(""), bool("x"), bool([]), bool([0]), bool(None), bool({}), bool(0.0), bool(range(0)))
print(int(), int(7), int("  12 "), int(-3.9), int("-0"), float(), str(), list(), tuple(), dict(), set())
print(callable(print), callable(1), callable(int), hasattr("x", "upper"), hasattr("x", "nope"), getattr([], "append") is not None)
g = {"a": 1}
print(eval("a + 2", g), eval("[x * 2 for x in range(3)]"), eval("1 if True else 2"))
exec("b = a * 10\nc = [b, b]", g)
print(g["b"], g["c"])
ns = {}
exec("def f(x):\n    return x * x\nres = f(7)", ns)
print(ns["res"], ns["f"](3))
print("a", "b", sep="-", end="!\n")
print("x", end="")
print("y")
print(1, 2, 3, sep="")
print()
print("", "")
print(*[1, 2, 3], sep=", ")
import io
buf = io.StringIO()
print("to buffer", 42, file=buf, sep="|")
print(repr(buf.getvalue()))
print(hash("abc") == hash("ab" + "c"), hash(5) == hash(5), hash((1, "a")) == hash((1, "a")))
x = [1, 2, 3]
print(Ellipsis, ..., NotImplemented is NotImplemented)
class A:
    pass
a = A()
setattr(a, "attr", 1)
print(getattr(a, "attr"), hasattr(a, "attr"), getattr(a, "no", None))
delattr(a, "attr")
print(hasattr(a, "attr"))
