# An error in a later scope is reported with that scope's name and line.
def ok():
    pass

def bad():
    x = 1
    nonlocal x
