# Shadows the built-in extensible errno module.
shadowed = True
