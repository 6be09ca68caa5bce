# bytes and bytearray: construction, indexing, slicing, methods, hex, repr, mutation.
b = b"hello world"
print(b, b[0], b[-1], b[1:4], b[:0], b[6:], len(b), list(b[:3]), b"l" in b, 104 in b, b"xyz" in b)
print(b.find(b"o"), b.rfind(b"o"), b.count(b"l"), b.split(), b.split(b"o"), b.upper(), b.replace(b"l", b"L"))
print(b.startswith(b"he"), b.endswith(b"ld"), b.strip(b"hd"), b.partition(b" "), b"-".join([b"a", b"b"]))
print(b.decode(), b.decode("utf-8"), bytes("abc", "utf-8"), bytes([65, 66, 0, 255]), bytes(3), bytes())
print(bytes(range(5)), bytes(b"copy"), bytes(bytearray(b"ba")), b"ab" * 3, b"" * 5, b"a" + b"b")
print(repr(b"\x00\x7f\x80\xff"), repr(b"it's"), repr(b'"q"'), repr(b"\n\r\t\\"), b"\x41\102")
print(b"".hex(), b"\x01\xab\xff".hex(), b"\x01\xab".hex(":"), bytes.fromhex("01 ab FF"), bytes.fromhex(""))
for bad in ["0", "zz", "1g"]:
    try:
        bytes.fromhex(bad)
    except ValueError:
        print("fromhex ValueError", repr(bad))
for bad in [[1, 256], [-1]]:
    try:
        bytes(bad)
    except ValueError:
        print("bytes ValueError", bad)
try:
    bytes("a")
except TypeError:
    print("bytes(str) TypeError")
try:
    b"\xff".decode()
except UnicodeError:
    print("decode UnicodeError")
print(b"abc" == b"abc", b"abc" < b"abd", b"ab" < b"abc", b"b" > b"abc", b"" == b"", b"a" != b"b")

ba = bytearray(b"hello")
ba[0] = 72
ba.append(33)
ba.extend(b"??")
ba.extend([65, 66])
print(ba, len(ba), ba[0], ba[-1], ba[1:3], bytes(ba), ba.find(b"l"), ba.decode())
ba[1:3] = b"EL"
print(ba)
ba[1:3] = b""
print(ba)
ba[0:0] = b"<<"
print(ba)
print(ba, bytearray(), bytearray(3), bytearray([1, 2]), bytearray(b"x") + b"y")
ba2 = bytearray(b"abc")
ba2 += b"def"
print(ba2, ba2 == b"abcdef", b"abcdef" == ba2, ba2.hex(), bytearray.fromhex("6869"))
try:
    b"abc"[0] = 1
except TypeError:
    print("bytes TypeError")
acc = 0
for x in b"\x01\x02\x03\xff":
    acc = acc * 256 + x
print(acc, sum(b"abc"), max(b"azb"), sorted(b"cab"))
