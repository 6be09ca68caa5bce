# cpython
# OrderedDict({...}) is compiled as a call of the name OrderedDict followed by stores of
# the items into what it returned: when the name means something else, that is not a
# dict, and the stores must not treat it as one.
from collections import OrderedDict as OD


def OrderedDict():
    return 5


try:
    OrderedDict({'a': 1})
except TypeError:
    print('TypeError')


class OrderedDict:
    pass


try:
    OrderedDict({'a': 1, 'b': 2})
except TypeError:
    print('TypeError')

OrderedDict = OD
print(list(OrderedDict({'a': 1, 'b': 2}).items()))
