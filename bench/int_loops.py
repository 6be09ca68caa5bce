# Integer loops: nested while/for loops with small-integer arithmetic and bit operations.
acc = 0
x = 12345
for i in range(2100000):
    x = (x * 1103 + 12345) & 0xFFFFF
    if x & 1:
        acc += x >> 3
    else:
        acc ^= i
j = 0
while j < 1400000:
    acc = (acc + j * 7) % 1000003
    j += 1
print("int_loops", acc, x)
