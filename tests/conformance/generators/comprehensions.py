# Comprehensions: nesting, conditions, scoping of the loop variable, dict/set
# comprehensions, comprehensions over generators and strings.
print([x * 2 for x in range(5)], [x for x in range(20) if x % 3 == 0 if x % 2 == 0])
print([(i, j) for i in range(3) for j in range(i)], [[j for j in range(i)] for i in range(4)])
print(sorted({x % 5: x for x in range(12)}.items()), sorted({c.upper() for c in "hello"}))
print({k: v for k, v in [("a", 1)]}, [c for c in "abc"], [n for n in []], [[0] * 2 for _ in range(2)])
x = "outer"
res = [x for x in range(3)]
print(x, res)
matrix = [[1, 2, 3], [4, 5, 6], [7, 8, 9]]
print([row[i] for i in range(3) for row in matrix], [[row[i] for row in matrix] for i in range(3)])
print([v for row in matrix for v in row if v % 2], sum(v for row in matrix for v in row))
print([(lambda q: q + 1)(v) for v in range(3)], [f(2) for f in [lambda v: v, lambda v: v * v]])
print(["even" if v % 2 == 0 else "odd" for v in range(4)], [v for v in range(10) if v > 2 and v < 6])
n = 3
print([n * i for i in range(n)], {i: [j for j in range(i)] for i in range(3)}[2])
words = ["apple", "bob", "civic", "deed", "eve", "fig"]
print([w for w in words if w == "".join(reversed(w))], {len(w) for w in words} == {3, 4, 5})
def in_func():
    y = 10
    return [y + i for i in range(3)], [[y * i * j for j in range(2)] for i in range(2)]
print(in_func())
class K:
    vals = [1, 2, 3]
    doubled = [v * 2 for v in vals]
print(K.doubled)
print(list(zip(*[(1, "a"), (2, "b")])), [a + b for a, b in zip("abc", "xyz")], dict(zip(range(3), "abc")) == {0: "a", 1: "b", 2: "c"})
