# A file next to a directory of the same name without an initialiser: the file wins.
which = 'file'
