# Control flow: if/elif/else, while/else, for/else, break/continue in nested loops,
# conditional expressions, boolean operators returning operands, walrus, pass, del.
for n in range(-2, 8):
    if n < 0:
        kind = "neg"
    elif n == 0:
        kind = "zero"
    elif n % 2 == 0 and n > 4:
        kind = "big-even"
    elif n % 2:
        kind = "odd"
    else:
        kind = "even"
    print(n, kind, "pos" if n > 0 else "non-pos")

def find(seq, target):
    for i, v in enumerate(seq):
        if v == target:
            print("found", target, "at", i)
            break
    else:
        print("no", target)
find([4, 5, 6], 5); find([4, 5, 6], 7); find([], 1)

i = 0
while i < 10:
    i += 1
    if i % 3 == 0:
        continue
    if i == 8:
        break
    print("w", i, end=" ")
else:
    print("never")
print()
j = 0
while j < 3:
    j += 1
else:
    print("while-else ran", j)

primes = []
for cand in range(2, 60):
    for p in primes:
        if p * p > cand:
            primes.append(cand)
            break
        if cand % p == 0:
            break
    else:
        primes.append(cand)
print(primes)

out = []
for a in range(4):
    for b in range(4):
        if b > a:
            break
        if (a + b) % 2:
            continue
        out.append((a, b))
print(out)
print(0 or "x", "" or 0, 1 and 2, 0 and 1, None or [] or "last", 1 and 0 or 5, not 0, not [1], [] and 1)
print(1 if True else 2, "a" if "" else "b", (lambda v: "big" if v > 10 else "small")(11))
data = [1, 2, 3, 4, 5, 6]
if (n := len(data)) > 5:
    print("long list", n)
total = 0
while (v := data.pop()) > 2:
    total += v
print(total, v, data, [y for x in range(6) if (y := x * x) % 2 == 0])
x = 10
del x
try:
    x
except NameError:
    print("NameError after del")
for _ in []:
    pass
else:
    print("empty for-else")
count = 0
for i in range(3):
    for j in range(3):
        for k in range(3):
            if i == j == k:
                count += 1
print("diagonal", count, i, j, k)
for i, (a, b) in enumerate([(1, 2), (3, 4)], start=10):
    print(i, a, b)
x = 0
for x in range(5):
    pass
print("loop var", x)
stack = [[1, [2, [3, [4]]]]]
flat = []
while stack:
    item = stack.pop()
    if isinstance(item, list):
        stack.extend(reversed(item))
    else:
        flat.append(item)
print(flat)
