# A module inside a package directory without an initialiser.
name = 'in pkg_noinit'
