// libFuzzer target for the USB drive's NBD server: any bytes a client sends (handshake,
// options, requests with any offsets, lengths and payloads) must be answered or refused,
// never crash, hang, or read or write outside the drive. Built outside the normal build by
// tests/fuzz/nbd_fuzz.sh.
//
// Each input is one connection: the bytes are fed to the server through a socket pair
// while a second thread drains its replies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "ports/zephyr-br/host/flash.h"
#include "ports/zephyr-br/supervisor/usb_disk.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        port_heap_init();
        port_init();
        hostflash::reset_for_tests();
        supervisor_flash_reset_for_tests();
        if (!filesystem_init(true, false)) {
            abort();
        }
        filesystem_set_internal_concurrent_write_protection(true);
        filesystem_set_internal_writable_by_usb(true);
        ready = true;
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        abort();
    }
    std::thread client([&] {
        size_t off = 0;
        while (off < size) {
            ssize_t n = send(sv[0], data + off, size - off, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            off += size_t(n);
        }
        shutdown(sv[0], SHUT_WR);
        char buf[65536];
        while (recv(sv[0], buf, sizeof buf, 0) > 0) {
        }
    });
    nbd_serve_connection(sv[1]);
    shutdown(sv[1], SHUT_RDWR);
    client.join();
    close(sv[0]);
    close(sv[1]);
    return 0;
}
