# The board's own rules for binary data where they differ from CPython: codec range
# errors are OverflowError with the byte count, struct size errors are RuntimeError,
# comparisons and membership of arrays, and zlib failures carry the inflater's status.
import array, struct, zlib

def show(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__ + ':', e)

show(lambda: struct.pack('B', 256))
show(lambda: struct.pack('<h', -40000))
show(lambda: struct.pack('<2h', 1))
show(lambda: struct.calcsize('<q') + struct.calcsize('bi') + struct.calcsize('=b'))
show(lambda: struct.unpack('<h', b'abc'))
show(lambda: struct.unpack_from('<i', b'abc'))
show(lambda: struct.pack_into('<i', bytearray(3), 0, 1))
show(lambda: struct.pack('<e', 1e9))
show(lambda: bytearray([300]))
show(lambda: array.array('x'))
show(lambda: array.array('i', b'12345'))
show(lambda: bytearray('text'))
show(lambda: 1 in bytearray(b'\x01'))
show(lambda: b'a' in array.array('b', [97]))
show(lambda: array.array('h', [1]) < array.array('h', [2]))
show(lambda: array.array('f', [1.0]) == array.array('f', [1.0]))
show(lambda: array.array('B', [1]) < array.array('B', [2]))
show(lambda: bytearray(b'ab') == 'ab')
show(lambda: memoryview(bytearray(6))[2:].cast('i'))
show(lambda: memoryview(bytearray(6)).cast('i'))
show(lambda: zlib.decompress(b'\x78\x9c\x01\x02'))
show(lambda: zlib.decompress(b'not a stream at all'))
b = bytearray(b'abcdef')
def step_store():
    b[::2] = b'xyz'
show(step_store)
def list_store():
    b[0:2] = [1, 2]
show(list_store)
