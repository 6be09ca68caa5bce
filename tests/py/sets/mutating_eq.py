# cpython
# Comparisons that change the set or dict being searched: the lookup starts again on the
# changed table (here an emptied one) instead of using a stale size.
class K:
    def __init__(self, target):
        self.target = target

    def __hash__(self):
        return 1

    def __eq__(self, other):
        self.target.clear()
        return False


s = set()
s.add(K(s))
print(K(s) in s, len(s))
d = {}
d[K(d)] = 1
print(K(d) in d, len(d))
s = set()
s.add(K(s))
s.add(K(s))
print(len(s))
d = {}
d[K(d)] = 1
d[K(d)] = 2
print(len(d), list(d.values()))
