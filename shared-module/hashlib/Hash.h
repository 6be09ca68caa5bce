// SHA-1 and SHA-256 digests over mbedTLS: the record behind hashlib's Hash objects.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>

#include "py/obj.h"

enum : uint8_t {
    HASHLIB_SHA1 = 2,
    HASHLIB_SHA256 = 4,
};

struct hashlib_hash_obj_t {
    vl_obj_base_t base;
    uint8_t hash_type; // HASHLIB_SHA1 or HASHLIB_SHA256
    union {
        mbedtls_sha1_context sha1;
        mbedtls_sha256_context sha256;
    };
};

// Starts a hash of the named algorithm ("sha1", "sha256"); false for any other name.
bool common_hal_hashlib_new(hashlib_hash_obj_t *self, const char *algorithm, size_t len);
void common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t len);
// Writes the digest of everything fed so far to data (digest_size bytes); the running
// state is kept, so update may go on.
void common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *data, size_t len);
size_t common_hal_hashlib_hash_get_digest_size(const hashlib_hash_obj_t *self);
