# Imaginary literals.
c = [1j, 2J, 1.5j, 1e3j, .5j, 0j, 1_0j]
z = 1 + 2j
