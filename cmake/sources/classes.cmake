# Classes and instances, super, staticmethod/classmethod, the subclass tests and
# __build_class__ (py/objtype.cpp, listed with the object core); generators and
# coroutines; the iterator types; collections (deque, namedtuple).
list(APPEND BRINDLE_FIRMWARE_SOURCES
  py/modcollections.cpp
  py/objdeque.cpp
  py/objenumerate.cpp
  py/objfilter.cpp
  py/objgenerator.cpp
  py/objgetitemiter.cpp
  py/objmap.cpp
  py/objnamedtuple.cpp
  py/objreversed.cpp
  py/objzip.cpp
)
