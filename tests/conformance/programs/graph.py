# Graph algorithms: BFS, DFS (recursive and with a stack), Dijkstra with a hand-made
# binary heap, topological sort, connected components.
edges = [("a", "b", 4), ("a", "c", 1), ("c", "b", 2), ("b", "d", 5), ("c", "d", 8), ("d", "e", 3),
         ("e", "f", 1), ("c", "f", 20), ("g", "h", 2)]
graph = {}
for u, v, w in edges:
    graph.setdefault(u, []).append((v, w))
    graph.setdefault(v, [])
undirected = {}
for u, v, w in edges:
    undirected.setdefault(u, set()).add(v)
    undirected.setdefault(v, set()).add(u)
def bfs(start):
    seen, order, queue = {start}, [], [start]
    while queue:
        node = queue.pop(0)
        order.append(node)
        for nxt, _ in sorted(graph[node]):
            if nxt not in seen:
                seen.add(nxt)
                queue.append(nxt)
    return order
def dfs(node, seen=None):
    if seen is None:
        seen = []
    seen.append(node)
    for nxt, _ in sorted(graph[node]):
        if nxt not in seen:
            dfs(nxt, seen)
    return seen
class Heap:
    def __init__(self):
        self.a = []
    def push(self, item):
        a = self.a
        a.append(item)
        i = len(a) - 1
        while i and a[(i - 1) // 2] > a[i]:
            a[i], a[(i - 1) // 2] = a[(i - 1) // 2], a[i]
            i = (i - 1) // 2
    def pop(self):
        a = self.a
        top = a[0]
        last = a.pop()
        if a:
            a[0] = last
            i = 0
            while True:
                l, r, m = 2 * i + 1, 2 * i + 2, i
                if l < len(a) and a[l] < a[m]:
                    m = l
                if r < len(a) and a[r] < a[m]:
                    m = r
                if m == i:
                    break
                a[i], a[m] = a[m], a[i]
                i = m
        return top
    def __len__(self):
        return len(self.a)
def dijkstra(src):
    dist = {src: 0}
    prev = {}
    h = Heap()
    h.push((0, src))
    while len(h):
        d, u = h.pop()
        if d > dist.get(u, d):
            continue
        for v, w in graph[u]:
            nd = d + w
            if v not in dist or nd < dist[v]:
                dist[v], prev[v] = nd, u
                h.push((nd, v))
    return dist, prev
def path(prev, node):
    out = [node]
    while node in prev:
        node = prev[node]
        out.append(node)
    return "".join(reversed(out))
def topo():
    indeg = {n: 0 for n in graph}
    for u in graph:
        for v, _ in graph[u]:
            indeg[v] += 1
    ready = sorted(n for n in graph if indeg[n] == 0)
    out = []
    while ready:
        n = ready.pop(0)
        out.append(n)
        for v, _ in graph[n]:
            indeg[v] -= 1
            if indeg[v] == 0:
                ready.append(v)
                ready.sort()
    return out
def components():
    seen, comps = set(), []
    for start in sorted(undirected):
        if start in seen:
            continue
        stack, comp = [start], []
        while stack:
            n = stack.pop()
            if n in seen:
                continue
            seen.add(n)
            comp.append(n)
            stack.extend(sorted(undirected[n] - seen, reverse=True))
        comps.append(comp)
    return comps
print(bfs("a"), dfs("a"))
dist, prev = dijkstra("a")
print(sorted(dist.items()), [path(prev, n) for n in sorted(dist)])
print(topo(), components())
h = Heap()
for v in [5, 3, 9, 1, 7, 2, 8, 6, 4, 0]:
    h.push(v)
print([h.pop() for _ in range(len(h))])
