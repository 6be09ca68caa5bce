// Expands every firmware message record and writes the texts, each followed by a NUL byte.
// Built like the firmware, it shows that using the records does not bring the plain texts
// into an image (tests/messages/check_image.py).
#include <cstdio>
#include <cstring>

#include "py/message.h"

int main() {
    for (vl_rom_error_text_t msg : vl_message_detail::message_records) {
        char buf[256];
        decompress(msg, buf);
        fwrite(buf, 1, strlen(buf) + 1, stdout);
    }
    return 0;
}
