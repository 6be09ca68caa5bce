# Lists: appends, slicing, sorting, comprehensions, reversal, membership.
seed = 12345
data = []
for i in range(30000):
    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
    data.append(seed % 100000)
total = 0
for rep in range(100):
    a = sorted(data)
    b = [v * 2 for v in a if v & 1]
    c = a[::3]
    c.reverse()
    total += len(b) + sum(c[:100]) + a[len(a) // 2]
    data = data[1:] + data[:1]
print("lists", total)
