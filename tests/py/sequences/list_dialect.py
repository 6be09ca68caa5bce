# The board's list rules: slice stores and deletes need step 1, the value stored must
# expose an item array (list or tuple), repetition counts past the word are refused.
def attempt(f):
    try:
        return f()
    except Exception as e:
        return repr(e).split('(')[0] + ': ' + str(e)
a = list(range(6))
def store(sl, v):
    a[sl] = v
def delete(sl):
    del a[sl]
print(attempt(lambda: store(slice(None, None, 2), [0, 0, 0])), a)
print(attempt(lambda: delete(slice(None, None, -1))), a)
print(attempt(lambda: store(slice(1, 3), range(2))), a)
print(attempt(lambda: store(slice(1, 3), 'ab')), a)
store(slice(1, 3, 1), (7,))
delete(slice(0, 2, None))
print(a)
print(attempt(lambda: [0] * (2**31)), attempt(lambda: [0, 1] * (2**30)))
print(attempt(lambda: [].pop()), attempt(lambda: [1].pop(3)))
print(attempt(lambda: [1, 2].index(3)), attempt(lambda: [1, 2].remove(3)))
