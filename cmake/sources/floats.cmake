# Floats and complex numbers: the float type (values inside the handle), the complex type
# and the math module.
list(APPEND BRINDLE_FIRMWARE_SOURCES
  py/modmath.cpp
  py/objcomplex.cpp
  py/objfloat.cpp
)
