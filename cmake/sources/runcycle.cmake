# The run cycle's services around the interpreter: the status bar, the workflow glue and
# the supervisor module.
list(APPEND BRINDLE_FIRMWARE_SOURCES
  shared-bindings/supervisor/__init__.cpp
  shared-bindings/supervisor/RunReason.cpp
  shared-bindings/supervisor/Runtime.cpp
  shared-bindings/supervisor/StatusBar.cpp
  shared-module/supervisor/__init__.cpp
  supervisor/shared/status_bar.cpp
  supervisor/shared/workflow.cpp
)
