# Sequences, sets and the built-in functions: the `builtins` module and `help`, lists,
# tuples, ranges, slices, sets and frozensets.
list(APPEND BRINDLE_FIRMWARE_SOURCES
  py/modbuiltins.cpp
)
