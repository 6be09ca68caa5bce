# Text types: str and bytes (records, methods, formatting), UTF-8 helpers and character
# classes, the in-memory streams and the io module.
list(APPEND BRINDLE_FIRMWARE_SOURCES
  py/modio.cpp
  py/objstr.cpp
  py/objstr_format.cpp
  py/objstr_methods.cpp
  py/objstringio.cpp
  py/unicode.cpp
)
