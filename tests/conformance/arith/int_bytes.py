# int.to_bytes / int.from_bytes (unsigned from_bytes; signed and unsigned to_bytes).
for v, n, order in [(0, 1, "big"), (255, 1, "big"), (256, 2, "big"), (256, 2, "little"),
                    (0x1234, 2, "little"), (0x12345678, 4, "big"), (2**40, 6, "little"),
                    (2**64 - 1, 8, "big"), (1, 5, "big"), (2**70 + 3, 9, "little")]:
    b = v.to_bytes(n, order)
    print(v, n, order, b, int.from_bytes(b, order) == v)
for v, n in [(-1, 2), (-128, 1), (127, 1), (-2**31, 4), (-2**40, 6), (-5, 8), (2**62, 8)]:
    b = v.to_bytes(n, "little", signed=True)
    print(v, b)
print(int.from_bytes(b"\x01\x00", "little"), int.from_bytes(b"\x01\x00", "big"),
      int.from_bytes(b"", "big"), int.from_bytes(bytearray(b"\xff" * 12), "big"))
for v, n, s in [(256, 1, False), (-1, 1, False), (128, 1, True), (-129, 1, True), (2**64, 8, False)]:
    try:
        v.to_bytes(n, "big", signed=s)
        print("no error", v)
    except OverflowError:
        print("OverflowError", v, n, s)
