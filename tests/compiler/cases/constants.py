# Constants: one table per module, shared only when strictly equal.
a = 1.5
b = 1.5
c = 0.0
d = -0.0
e = 123456789012345678901234567890
f = 'a string longer than ten bytes'
g = b'bytes'
h = (1, 2.5, 'x')
i = (1, 2.5, 'x')
j = ...
k = -17, -16, 47, 48, 100000
l = OrderedDict({'a': 1, 'b': 2})
m = None, True, False
