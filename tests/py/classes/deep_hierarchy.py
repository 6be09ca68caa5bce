# cpython
# A long single-parent chain of classes: lookups, instance creation and subclass tests walk
# it without native recursion.
K = object
first = None
for i in range(300):
    K = type('K%d' % i, (K,), {'v': i, 'f': lambda self, i=i: i * 2})
    if first is None:
        first = K
k = K()
print(k.v, k.f(), type(k).__name__, isinstance(k, first), issubclass(K, first), issubclass(first, K))
try:
    k.missing
except AttributeError:
    print('AttributeError')
