# array: construction from lists and bytes, append/extend, indexing, slicing, buffers.
from array import array
a = array("i", [1, -2, 3])
a.append(40)
a.extend([5, 6])
a.extend(array("i", [7]))
print(a, len(a), a[0], a[-1], a[1:3], list(a), sum(a), max(a))
a[0] = -100
print(a[0], a)
print(array("B", [1, 2, 255]), array("h"), array("b", [1]) + array("b", [2, 3]), bytes(array("B", [65, 66])))
print(array("H", b"\x01\x00\x02\x01"), array("B", b"xyz"), list(array("b", [-1, 127])), array("I", [2**32 - 1]))
print(array("q", [-2**63, 2**63 - 1]), array("Q", [2**64 - 1]), array("f", [0.5, -1.25]), array("d", [2.0]))
big = array("i")
for i in range(100):
    big.append(i * i)
print(len(big), big[99], sum(big), big[10:13])
for bad in [lambda: array("i", b"\x01\x02\x03"), lambda: array("z"), lambda: array("x")]:
    try:
        bad()
        print("no error")
    except (ValueError, TypeError) as e:
        print(type(e).__name__)
