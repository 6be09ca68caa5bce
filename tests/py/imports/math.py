# Does not shadow the built-in math module (not extensible).
shadowed = True
