# struct with explicit byte orders (no native-size differences), exact float values.
import struct
for fmt, vals in [("<bBhHiI", (-1, 255, -2, 65535, -3, 4294967295)), (">bBhHiI", (1, 2, 3, 4, 5, 6)),
                  ("<qQ", (-2**63, 2**64 - 1)), (">q", (2**40,)), ("<lL", (-5, 5)), ("!H", (0x1234,)),
                  ("<f", (1.5,)), (">d", (-0.25,)), ("<e", (65504.0,)), (">e", (-2.0,)), ("<3sx2s", (b"abc", b"de")),
                  ("<5s", (b"ab",)), ("<2h3B", (1, -1, 7, 8, 9)), (">0s", (b"",))]:
    packed = struct.pack(fmt, *vals)
    print(fmt, struct.calcsize(fmt), packed, struct.unpack(fmt, packed))
print(struct.calcsize("<bi"), struct.calcsize(">hhh"), struct.calcsize("<"), struct.calcsize("<10s"), struct.calcsize("<4x"))
buf = bytearray(10)
struct.pack_into("<HI", buf, 2, 0xBEEF, 0x01020304)
print(buf, struct.unpack_from("<HI", buf, offset=2), struct.unpack_from("<B", buf, offset=-1))
print(struct.unpack("<I", b"\x01\x00\x00\x80"), struct.unpack(">I", b"\x01\x00\x00\x80"), struct.unpack("<i", b"\xff\xff\xff\xff"))
print(struct.unpack("<Q", b"\xff" * 8), struct.unpack("<q", b"\x00" * 7 + b"\x80"), struct.unpack("<H", bytearray(b"\x01\x02")))
