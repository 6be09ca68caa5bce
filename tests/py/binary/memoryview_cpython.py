# cpython
# memoryview over bytes, bytearray and arrays: items, slices sharing storage, writes
# through the view and casts.
import array

m = memoryview(b'abcdef')
print(len(m), m[0], m[-1], bytes(m[1:4]), list(m[4:]))
b = bytearray(b'0123456789')
v = memoryview(b)
v[0] = 65
v[2:4] = b'xy'
w = v[5:]
w[0] = 66
print(b, len(w), bytes(w))
a = array.array('h', [1, 2, 3, 4])
m = memoryview(a)
print(len(m), m[1], list(m[1:3]))
m[0] = -7
print(a)
c = memoryview(bytearray(8)).cast('I')
c[1] = 0x01020304
print(len(c), list(c), bytes(c.cast('B')))
print(bytes(memoryview(array.array('B', [1, 2, 3]))[1:]))
print(memoryview(b'abc') == b'abc', memoryview(b'abc')[1:] == b'bc')
try:
    memoryview(b'abc')[0] = 1
    print('stored into a read-only view')
except TypeError:
    print('read-only')
