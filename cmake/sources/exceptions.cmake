# Exceptions beyond the object core: the `errno` and `traceback` modules.
list(APPEND BRINDLE_FIRMWARE_SOURCES
  py/moderrno.cpp
  py/modtraceback.cpp
)
