// The firmware's build settings shown to the user: version, build date, board and chip.
#pragma once

#ifndef BRINDLE_VERSION_MAJOR
#define BRINDLE_VERSION_MAJOR 1
#define BRINDLE_VERSION_MINOR 0
#define BRINDLE_VERSION_MICRO 0
#endif
#define BRINDLE_VSTR_(x) #x
#define BRINDLE_VSTR(x) BRINDLE_VSTR_(x)
#define BRINDLE_FIRMWARE_VERSION \
    BRINDLE_VSTR(BRINDLE_VERSION_MAJOR) "." BRINDLE_VSTR(BRINDLE_VERSION_MINOR) "." BRINDLE_VSTR(BRINDLE_VERSION_MICRO)
#ifndef BRINDLE_BUILD_DATE
#define BRINDLE_BUILD_DATE __DATE__
#endif
#define BRINDLE_BOARD_NAME "Raspberry Pi Pico"
#define BRINDLE_MCU_NAME "rp2040"
#define BRINDLE_BOARD_ID "raspberrypi_rpi_pico_w_zephyr"
// "Orrin Brindle 1.0.0 on <date>; Raspberry Pi Pico with rp2040"
#define BRINDLE_BANNER \
    "Orrin Brindle " BRINDLE_FIRMWARE_VERSION " on " BRINDLE_BUILD_DATE "; " BRINDLE_BOARD_NAME " with " BRINDLE_MCU_NAME
