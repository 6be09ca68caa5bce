# requires: class A: pass
# index, count, remove, `in`, comparison and printing survive an __eq__ or __repr__ that
# changes the list being walked: no item outside the list is read, the answers are those
# of the list as it is at each step.
class Clearer:
    def __init__(self, target):
        self.target = target
    def __eq__(self, other):
        self.target.clear()
        return False
    def __repr__(self):
        self.target.clear()
        return 'C'

def attempt(f):
    try:
        return f()
    except Exception as e:
        return repr(e).split('(')[0] + ': ' + str(e)

a = [1, 2, 3, 4, 5]
a[0] = Clearer(a)
print(attempt(lambda: a.index(9)), a)
a = [1, 2, 3, 4, 5]
a[1] = Clearer(a)
print(a.count(9), a)
a = [1, 2, 3, 4, 5]
a[0] = Clearer(a)
print(attempt(lambda: a.remove(9)), a)
a = [1, 2, 3, 4, 5]
a[0] = Clearer(a)
print(9 in a, a)
a = [Clearer(None), 2, 3]
b = [1, 2, 3]
a[0].target = b
print(a == b, b)
a = [Clearer(None), 2, 3]
a[0].target = a
print(repr(a), a)

# remove: the __eq__ that matches shortens the list
class Matcher:
    def __init__(self, target):
        self.target = target
    def __eq__(self, other):
        del self.target[:]
        return True
a = [0, 0, 0]
a[2] = Matcher(a)
print(attempt(lambda: a.remove(7)), a)

# a key whose comparison changes the list while sorting
class Shrink:
    def __init__(self, v, target):
        self.v = v
        self.target = target
    def __lt__(self, other):
        if self.target:
            self.target.pop()
        return self.v < other.v
s = []
for i in range(8):
    s.append(Shrink(8 - i, s))
print(attempt(lambda: s.sort()), len(s))
