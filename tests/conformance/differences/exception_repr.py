# The repr of an exception is its type name followed by the tuple form of its
# arguments (a single argument keeps the trailing comma); str of a KeyError with one
# argument is that argument's str form.
class E(Exception):
    pass
print(repr(ValueError("x")))
print(repr(ValueError()))
print(repr(KeyError("k")))
print(str(KeyError("k")))
print(repr(E("m")))
print(repr(ValueError(1, 2)))
print([TypeError("t")])
