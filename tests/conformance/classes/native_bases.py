# Classes derived from built-in types: list and Exception subclasses, super() into
# the native base, methods of the base reached through the subclass.
class Stack(list):
    def push(self, v):
        self.append(v)
        return self
    def peek(self):
        return self[-1]
s = Stack()
s.push(1).push(2).push(3)
print(s, len(s), s.peek(), s.pop(), s, isinstance(s, list), sum(s), s[0], list(reversed(s)))
class Named(list):
    def __init__(self, name, items):
        super().__init__(items)
        self.name = name
n = Named("n", [3, 1, 2])
n.sort()
print(n.name, n, n + [9], len(n), 2 in n)
class CodeError(ValueError):
    def __init__(self, code):
        super().__init__("code %d" % code)
        self.code = code
    def describe(self):
        return "E%03d" % self.code
try:
    raise CodeError(7)
except ValueError as e:
    print(type(e).__name__, e.code, e.describe(), e.args, str(e), isinstance(e, Exception))
class Quiet(Exception):
    def __str__(self):
        return "quiet!"
print(str(Quiet("x")), Quiet("x").args)
try:
    raise Quiet
except Quiet as q:
    print("caught", q, q.args)
