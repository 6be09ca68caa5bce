# Starred items belong to assignment targets only: in a list or tuple display *x is a
# compile error, and a set display has no place for it in the grammar.
for src in ["[*range(3)]", "(*'xy', 0)", "{*[1], 2}"]:
    try:
        exec(src)
        print("compiled", src)
    except SyntaxError as e:
        print(type(e).__name__, e.args[0])
