# Of the in-place operators only += and -= look for a method (__iadd__, __isub__);
# the others fall back to the plain operator.
class M:
    def __init__(self, v):
        self.v = v
    def __mul__(self, o):
        return M(self.v * o)
    def __imul__(self, o):
        self.v = -1
        return self
    def __or__(self, o):
        return M(self.v | o)
    def __ior__(self, o):
        self.v = -2
        return self
    def __iadd__(self, o):
        self.v += o
        return self
m = M(3)
same = m
m *= 2
print(m.v, m is same)
m = same
m |= 4
print(m.v, m is same)
m = same
m += 10
print(m.v, m is same)
