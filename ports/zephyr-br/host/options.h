// Parsing of the host program's option values.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace host_options {

// A byte count with an optional K or M suffix, at least `min` and at most 1 GiB on i386
// (4 GiB on x86-64).
inline bool parse_size(const char *text, size_t min, size_t *out) {
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 0);
    if (errno != 0 || end == text) {
        return false;
    }
    if (*end == 'K' || *end == 'k') {
        v *= 1024;
        end++;
    } else if (*end == 'M' || *end == 'm') {
        v *= 1024 * 1024;
        end++;
    }
    if (*end != '\0' || v < min || v > (sizeof(void *) == 4 ? 1ull << 30 : 1ull << 32)) {
        return false;
    }
    *out = size_t(v);
    return true;
}

} // namespace host_options
