# help(): the welcome text and the entries of a type (its locals) or of a value through
# its type. (help('modules') depends on the modules present; its layout is checked by hand.)
help()
help(slice)
help(slice(1, 2))
help(range(2))
help(None)
