// SHA-1 and SHA-256 over mbedTLS (see Hash.h).
#include "shared-module/hashlib/Hash.h"

#include <cstring>

// Compares length and bytes, so the name needs no terminator and case matters. hash_type is set
// along with the union member it selects; the other functions rely on that pair and must only run
// after a true result.
bool common_hal_hashlib_new(hashlib_hash_obj_t *self, const char *algorithm, size_t len) {
    if (len == 4 && memcmp(algorithm, "sha1", 4) == 0) {
        self->hash_type = HASHLIB_SHA1;
        mbedtls_sha1_init(&self->sha1);
        mbedtls_sha1_starts_ret(&self->sha1);
        return true;
    }
    if (len == 6 && memcmp(algorithm, "sha256", 6) == 0) {
        self->hash_type = HASHLIB_SHA256;
        mbedtls_sha256_init(&self->sha256);
        // The 0 selects SHA-256; mbedTLS uses the same context and calls for SHA-224.
        mbedtls_sha256_starts_ret(&self->sha256, 0);
        return true;
    }
    return false;
}

void common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t len) {
    if (self->hash_type == HASHLIB_SHA1) {
        mbedtls_sha1_update_ret(&self->sha1, data, len);
    } else {
        mbedtls_sha256_update_ret(&self->sha256, data, len);
    }
}

void common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *data, size_t len) {
    // The digest is finished on a copy of the state, so the running hash goes on.
    if (self->hash_type == HASHLIB_SHA1) {
        // With too little room nothing is written and no error is reported, so the caller should
        // size the buffer with common_hal_hashlib_hash_get_digest_size.
        if (len < 20) {
            return;
        }
        mbedtls_sha1_context copy;
        mbedtls_sha1_init(&copy);
        mbedtls_sha1_clone(&copy, &self->sha1);
        mbedtls_sha1_finish_ret(&copy, data);
        mbedtls_sha1_free(&copy);
    } else {
        // Same rule as for SHA-1, with 32 bytes as the least size.
        if (len < 32) {
            return;
        }
        mbedtls_sha256_context copy;
        mbedtls_sha256_init(&copy);
        mbedtls_sha256_clone(&copy, &self->sha256);
        mbedtls_sha256_finish_ret(&copy, data);
        mbedtls_sha256_free(&copy);
    }
}

size_t common_hal_hashlib_hash_get_digest_size(const hashlib_hash_obj_t *self) {
    return self->hash_type == HASHLIB_SHA1 ? 20 : 32;
}
