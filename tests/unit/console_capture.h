// The console on a pseudo-terminal for unit tests: what the firmware writes to the console
// is read back from the far end, and bytes written there arrive as console input.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <string>
#include <unistd.h>

#include "ports/zephyr-br/host/console.h"

struct ConsoleCapture {
    char dir[64] = "/tmp/brindle-console-XXXXXX";
    std::string link;
    int far = -1;
    ConsoleCapture() {
        if (mkdtemp(dir) == nullptr) {
            ADD_FAILURE() << "mkdtemp";
            return;
        }
        link = std::string(dir) + "/console";
        EXPECT_TRUE(host_console::open(host_console::Kind::Pty, link.c_str()));
        far = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(far, 0);
        // The far end in raw mode too: bytes pass unchanged both ways.
        struct termios t;
        if (tcgetattr(far, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(far, TCSANOW, &t);
        }
    }
    ~ConsoleCapture() {
        if (far >= 0) {
            ::close(far);
        }
        host_console::close();
        rmdir(dir);
    }
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    // Everything written so far (waits up to `ms` for the first byte, then takes what is
    // there without waiting).
    std::string read(int ms = 300) {
        std::string out;
        for (;;) {
            pollfd p{far, POLLIN, 0};
            if (poll(&p, 1, out.empty() ? ms : 50) <= 0) {
                return out;
            }
            char buf[512];
            const ssize_t n = ::read(far, buf, sizeof buf);
            if (n <= 0) {
                return out;
            }
            out.append(buf, size_t(n));
        }
    }
    void send(const std::string &bytes) {
        ssize_t n = ::write(far, bytes.data(), bytes.size());
        (void)n;
    }
};
