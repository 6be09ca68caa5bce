# cpython
# bool is a subclass of int: isinstance and issubclass say so, except clauses and
# dispatch on int accept it, and int's methods work on False and True.
print(isinstance(True, int), isinstance(False, int), issubclass(bool, int), issubclass(bool, object))
print(isinstance(True, (str, int)), isinstance(1, bool), issubclass(int, bool), bool.__bases__)
print(True.bit_length(), False.bit_length(), True.to_bytes(2, 'little'), False.to_bytes(1, 'big'))
print(True + 1, True * 3, -True, ~False, abs(True), int(True), float(False), hash(True) == hash(1))
print({True: 'a'}[1], 1 in [True], 0 in {False}, sum([True, True, False]), max(False, True))
print(type(True).__name__, type(True) is bool, type(True) is int, str(True), repr(False))


def count_ints(values):
    return sum(1 for v in values if isinstance(v, int))


print(count_ints([0, True, 'x', 2.5, False, None]))


class Flag(int):
    pass


print(isinstance(Flag(1), int), isinstance(True, Flag), issubclass(bool, Flag))
