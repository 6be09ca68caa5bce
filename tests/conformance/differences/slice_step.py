# Slices of str, bytes and tuples take only step 1 (None); list slice stores and
# deletes take only step 1. Loading a list slice with any step works.
for thunk in [lambda: "abcdef"[::2], lambda: b"abcdef"[::-1], lambda: (1, 2, 3)[::2]]:
    try:
        print(thunk())
    except NotImplementedError:
        print("NotImplementedError")
a = [1, 2, 3, 4]
try:
    a[::2] = [9, 9]
except NotImplementedError:
    print("NotImplementedError")
try:
    del a[::2]
except NotImplementedError:
    print("NotImplementedError")
print(a)
print("abcdef"[::1], [1, 2, 3][::-1], (1, 2, 3)[0:2:1])
