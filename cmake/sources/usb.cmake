# The USB device: serial channels (usb_cdc) and the start of its functions; the host ends
# of the data channel.
list(APPEND BRINDLE_FIRMWARE_SOURCES
  ports/zephyr-br/common-hal/usb_cdc/Serial.cpp
  ports/zephyr-br/host/data_channel.cpp
  ports/zephyr-br/supervisor/usb.cpp
  shared-bindings/usb_cdc/Serial.cpp
  shared-bindings/usb_cdc/__init__.cpp
)
