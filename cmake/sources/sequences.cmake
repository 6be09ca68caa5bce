# Sequences, sets and the built-in functions: the `builtins` module and `help`, lists,
# tuples, ranges, slices, the shared sequence helpers, sets and frozensets.
list(APPEND BRINDLE_FIRMWARE_SOURCES
  py/modbuiltins.cpp
  py/modhelp.cpp
  py/objlist.cpp
  py/objrange.cpp
  py/objset.cpp
  py/objslice.cpp
  py/objtuple.cpp
  py/sequence.cpp
)
