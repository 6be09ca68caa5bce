# A view asks its object for the storage at every access: after the bytearray or array
# grows (its storage moves) the view reads and writes the new storage; after it shrinks
# below the view, the view refuses instead of touching memory the object gave up.
# (CPython instead refuses to resize an object that has views.)
import array

b = bytearray(b'0123456789')
v = memoryview(b)
w = v[6:]
b.extend(b'!' * 2000)
v[1] = 67
w[0] = 68
print(b[:10], len(v), len(w), bytes(w))
a = array.array('i', [1, 2, 3])
m = memoryview(a)
for i in range(100):
    a.append(i)
m[2] = -3
print(a[:4], list(m))
del b[3:]
print(bytes(v[:3]))
for action in ('read', 'write', 'copy', 'iterate'):
    try:
        if action == 'read':
            w[0]
        elif action == 'write':
            w[0] = 1
        elif action == 'copy':
            bytes(w)
        else:
            list(v)
        print(action, 'went through')
    except ValueError as e:
        print(action, 'ValueError:', e)
