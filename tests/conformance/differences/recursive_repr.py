# A container that contains itself cannot be printed: the printer's stack check
# raises RuntimeError instead of showing [...].
a = [1]
a.append(a)
try:
    r = repr(a)
    print(r)
except RuntimeError:
    print("RuntimeError")
