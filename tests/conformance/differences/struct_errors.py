# struct reports a value out of range as OverflowError and a wrong buffer length
# as RuntimeError (there is no struct.error).
import struct
for f in [lambda: struct.pack("<B", 256), lambda: struct.pack("<b", -129), lambda: struct.unpack("<H", b"\x01\x02\x03")]:
    try:
        f()
        print("no error")
    except Exception as e:
        print(type(e).__name__)
print(hasattr(struct, "error"))
