// Compressed messages on the console: serial_write_compressed and %S reach the console
// output expanded, with the console's LF to CR LF conversion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "ports/zephyr-br/host/console.h"
#include "py/message.h"
#include "py/print.h"
#include "py/qstr.h"

namespace {

// The console on a pseudo-terminal; the test reads the far end.
struct PtyConsole {
    char dir[64] = "/tmp/brindle-msg-XXXXXX";
    std::string link;
    int far = -1;
    PtyConsole() {
        if (mkdtemp(dir) == nullptr) {
            ADD_FAILURE() << "mkdtemp";
            return;
        }
        link = std::string(dir) + "/console";
        EXPECT_TRUE(host_console::open(host_console::Kind::Pty, link.c_str()));
        far = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(far, 0);
    }
    ~PtyConsole() {
        if (far >= 0) {
            ::close(far);
        }
        host_console::close();
        rmdir(dir);
    }
    // Reads until `want` bytes have arrived (or 2 s pass), then whatever else is there.
    std::string read(size_t want) {
        std::string out;
        for (;;) {
            pollfd p{far, POLLIN, 0};
            if (poll(&p, 1, out.size() < want ? 2000 : 0) <= 0) {
                return out;
            }
            char buf[256];
            const ssize_t n = ::read(far, buf, sizeof buf);
            if (n <= 0) {
                return out;
            }
            out.append(buf, size_t(n));
        }
    }
};

TEST(MessageConsole, SerialWriteCompressedPrintsTheExpandedText) {
    qstr_init();
    PtyConsole console;
    serial_write_compressed(VL_ERROR_TEXT("name too long"));
    serial_write_compressed(VL_ERROR_TEXT("invalid interned string id"));
    const std::string want = "name too longinvalid interned string id";
    EXPECT_EQ(console.read(want.size()), want);
}

TEST(MessageConsole, PercentSAndCompressedFormats) {
    qstr_init();
    PtyConsole console;
    vl_printf(&vl_sys_stdout_print, "[%S|%.4S]\n", VL_ERROR_TEXT("name too long"), VL_ERROR_TEXT("name too long"));
    EXPECT_EQ(console.read(22), "[name too long|name]\r\n");
    // A compressed format string is expanded first, then formatted.
    const int n = vl_cprintf(&vl_sys_stdout_print, VL_ERROR_TEXT("memory allocation failed, allocating %u bytes"), 48u);
    EXPECT_EQ(console.read(45), "memory allocation failed, allocating 48 bytes");
    EXPECT_EQ(n, 45);
}

} // namespace
