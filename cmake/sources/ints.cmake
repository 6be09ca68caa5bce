# Integers and number text: arbitrary-precision arithmetic, the int type with the
# small-integer fast paths the runtime and the compiler share, the number parsers and the
# float formatter.
list(APPEND BRINDLE_FIRMWARE_SOURCES
  py/formatfloat.cpp
  py/mpz.cpp
  py/objint.cpp
  py/parsenum.cpp
)
