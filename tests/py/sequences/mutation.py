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

# An index or slice bound whose __int__ changes the list: the list is used as it is after.
class Index:
    def __init__(self, target, v):
        self.target = target
        self.v = v
    def __int__(self):
        del self.target[1:]
        return self.v
a = [1, 2, 3, 4, 5]
print(attempt(lambda: a[Index(a, 3)]), a)
a = [1, 2, 3, 4, 5]
print(attempt(lambda: a[1:Index(a, 4)]), a)
a = [1, 2, 3, 4, 5]
def store():
    a[Index(a, 2):4] = [7, 8]
print(attempt(store), a)
a = [1, 2, 3, 4, 5]
def setitem():
    a[Index(a, 4)] = 0
print(attempt(setitem), a)
