// UTF-8 helpers and ASCII character classes.
#include "py/misc.h"

unichar utf8_get_char(const uint8_t *s) {
    unichar c = *s++;
    if (c < 0x80) {
        return c;
    }
    int extra;
    if (c >= 0xf0) {
        c &= 0x07;
        extra = 3;
    } else if (c >= 0xe0) {
        c &= 0x0f;
        extra = 2;
    } else {
        c &= 0x1f;
        extra = 1;
    }
    while (extra-- > 0 && utf8_is_cont(*s)) {
        c = (c << 6) | (*s++ & 0x3f);
    }
    return c;
}

const uint8_t *utf8_next_char(const uint8_t *s) {
    ++s;
    while (utf8_is_cont(*s)) {
        ++s;
    }
    return s;
}

size_t utf8_charlen(const uint8_t *s, size_t len) {
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        if (!utf8_is_cont(s[i])) {
            n++;
        }
    }
    return n;
}

bool utf8_check(const uint8_t *s, size_t len) {
    const uint8_t *end = s + len;
    while (s < end) {
        uint8_t c = *s++;
        if (c < 0x80) {
            continue;
        }
        int need;
        unichar cp;
        if (c >= 0xc2 && c <= 0xdf) {
            need = 1;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            need = 2;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            need = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - s < need) {
            return false;
        }
        for (int i = 0; i < need; i++) {
            if (!utf8_is_cont(s[i])) {
                return false;
            }
            cp = (cp << 6) | (s[i] & 0x3f);
        }
        s += need;
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((need == 2 && cp < 0x800) || (need == 3 && cp < 0x10000) || cp > 0x10ffff ||
            (cp >= 0xd800 && cp <= 0xdfff)) {
            return false;
        }
    }
    return true;
}

bool unichar_isspace(unichar c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool unichar_isalpha(unichar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool unichar_isprint(unichar c) {
    return c >= 32 && c < 127;
}
bool unichar_isdigit(unichar c) {
    return c >= '0' && c <= '9';
}
bool unichar_isxdigit(unichar c) {
    return unichar_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool unichar_isident(unichar c) {
    return unichar_isalpha(c) || unichar_isdigit(c) || c == '_' || c >= 0x80;
}
bool unichar_isalnum(unichar c) {
    return unichar_isalpha(c) || unichar_isdigit(c);
}
bool unichar_isupper(unichar c) {
    return c >= 'A' && c <= 'Z';
}
bool unichar_islower(unichar c) {
    return c >= 'a' && c <= 'z';
}
unichar unichar_tolower(unichar c) {
    return unichar_isupper(c) ? c + 32 : c;
}
unichar unichar_toupper(unichar c) {
    return unichar_islower(c) ? c - 32 : c;
}
int unichar_xdigit_value(unichar c) {
    if (unichar_isdigit(c)) {
        return int(c - '0');
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'f') {
        return int(c - 'a' + 10);
    }
    return -1;
}
