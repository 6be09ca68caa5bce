# Data formats and small library modules: json, msgpack, random, time with the calendar
# helpers, rainbowio, warnings, getpass, velin and __future__.
list(APPEND BRINDLE_FIRMWARE_SOURCES
  extmod/modjson.cpp
  py/modfuture.cpp
  shared/timeutils/timeutils.cpp
  shared-bindings/getpass/__init__.cpp
  shared-bindings/msgpack/__init__.cpp
  shared-bindings/rainbowio/__init__.cpp
  shared-bindings/random/__init__.cpp
  shared-bindings/time/__init__.cpp
  shared-bindings/warnings/__init__.cpp
  shared-module/getpass/__init__.cpp
  shared-module/msgpack/__init__.cpp
  shared-module/rainbowio/__init__.cpp
  shared-module/random/__init__.cpp
  shared-module/warnings/__init__.cpp
)
