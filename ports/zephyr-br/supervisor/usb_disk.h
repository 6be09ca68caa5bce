// The mass-storage function's disk access to the internal drive (called on the USB
// mass-storage thread), and the USB start.
#pragma once

#include <cstdint>

// Disk status answers.
enum : int {
    USB_DISK_STATUS_OK = 0,
    USB_DISK_STATUS_NOMEDIA = 2,
    USB_DISK_STATUS_WR_PROTECT = 4,
};
// Disk ioctl commands.
enum : uint8_t {
    USB_DISK_IOCTL_GET_SECTOR_COUNT = 1,
    USB_DISK_IOCTL_GET_SECTOR_SIZE = 2,
    USB_DISK_IOCTL_CTRL_SYNC = 5,
};

int usb_disk_init();
int usb_disk_status();
int usb_disk_read(uint8_t *buf, uint32_t sector, uint32_t count);
int usb_disk_write(const uint8_t *buf, uint32_t sector, uint32_t count);
int usb_disk_ioctl(uint8_t cmd, void *buf);

// Whether the USB side holds the drive's volume lock.
bool usb_disk_locked();
// For tests: forget the lock and the content flag.
void usb_disk_reset_for_tests();

// Host: the mass-storage unit is an NBD server on a Unix socket at this path (none: no
// unit). It starts with the USB device (usb_init, ports/zephyr-br/supervisor/usb.h).
void usb_set_socket_path(const char *path);
void nbd_server_start();
void nbd_server_stop();
// Serves one connected client on `fd` until it disconnects (the server thread, and tests).
void nbd_serve_connection(int fd);

#include "ports/zephyr-br/supervisor/usb.h"
