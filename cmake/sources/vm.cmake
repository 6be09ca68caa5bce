# Bytecode interpreter, calls and argument binding, runtime operations, `sys`.
list(APPEND BRINDLE_FIRMWARE_SOURCES
  py/argcheck.cpp
  py/bc.cpp
  py/builtinevex.cpp
  py/modsys.cpp
  py/objcode.cpp
  py/objboundmeth.cpp
  py/objclosure.cpp
  py/objfun.cpp
  py/runtime_init.cpp
  py/runtime_ops.cpp
  py/vm.cpp
  ports/zephyr-br/host/direct.cpp
)
