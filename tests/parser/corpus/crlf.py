a = 1
if a:
    b = 2

    c = (3,
         4)
d = "x"
