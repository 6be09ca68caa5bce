# OrderedDict prints as its type name around the dict form.
from collections import OrderedDict
od = OrderedDict()
od["b"] = 1
od["a"] = 2
print(od)
print(OrderedDict())
