# Bit operations and shifts over a table of small and big, positive and negative
# integers (two's-complement semantics of Python ints).
vals = [0, 1, -1, 5, -6, 2**15, -2**15, 2**16 - 1, 2**30 - 1, -2**30, 2**31, -2**31 - 1,
        2**47 + 12345, -(2**64), 2**64 - 1, 3**40, -(5**30)]
for a in vals:
    print(a, [(a & b, a | b, a ^ b) for b in vals[:9]])
for a in vals:
    print(a, ~a, [a >> n for n in (0, 1, 15, 16, 17, 31, 32, 33, 64, 100)])
for a in vals[:12]:
    print(a, [a << n for n in (0, 1, 15, 16, 17, 31, 32, 33, 64)])
acc = 0
for a in vals:
    for b in vals:
        acc ^= (a & b) ^ (a | ~b) ^ ((a ^ b) >> 3)
print("acc", acc)
