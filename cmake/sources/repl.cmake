# The interactive console: the execution entry points and REPL modes, the line editor,
# the console streams and the keyboard-interrupt character.
list(APPEND BRINDLE_FIRMWARE_SOURCES
  shared/readline/readline.cpp
  shared/runtime/interrupt_char.cpp
  shared/runtime/pyexec.cpp
  shared/runtime/repl.cpp
  shared/runtime/sys_stdio.cpp
)
