# Integers and number text: arbitrary-precision arithmetic, the int type, the number
# parsers and the float formatter.
list(APPEND BRINDLE_FIRMWARE_SOURCES
  py/mpz.cpp
)
