# The object model: handles and type records, the core types, maps and dicts, non-local
# return, exceptions and the raise helpers, the stream layer and the gc module.
list(APPEND BRINDLE_FIRMWARE_SOURCES
  py/map.cpp
  py/modgc.cpp
  py/moduletable.cpp
  py/nlr.cpp
  py/obj.cpp
  py/objbool.cpp
  py/objdict.cpp
  py/objexcept.cpp
  py/objfun_native.cpp
  py/objmodule.cpp
  py/objnone.cpp
  py/objobject.cpp
  py/objproperty.cpp
  py/objsingleton.cpp
  py/objtype.cpp
  py/objstr.cpp
  py/runtime_raise.cpp
  py/stream.cpp
)

# The object core refers to the int type (small-integer overflow, conversions, ids) and
# the float formatter. Until their own list names them, they are built from here; CMake
# builds a source named twice only once.
foreach(bridge py/objint.cpp py/parsenum.cpp py/formatfloat.cpp)
  if(NOT bridge IN_LIST BRINDLE_FIRMWARE_SOURCES)
    list(APPEND BRINDLE_FIRMWARE_SOURCES ${bridge})
  endif()
endforeach()
