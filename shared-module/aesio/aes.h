// AES block encryption in ECB, CBC and CTR modes (FIPS-197, NIST SP 800-38A) over the
// mbedTLS block cipher: the record behind aesio.AES.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mbedtls/aes.h>

#include "py/obj.h"

enum AES_MODE : uint8_t {
    AES_MODE_ECB = 1,
    AES_MODE_CBC = 2,
    AES_MODE_CTR = 6,
};

struct AES_ctx {
    mbedtls_aes_context enc; // encryption round keys
    mbedtls_aes_context dec; // decryption round keys (ECB and CBC decryption)
    uint8_t Iv[16];          // the CBC chaining value or the CTR counter block
    uint8_t KeyLength;       // bytes
    uint8_t Nr;              // rounds
    uint8_t Nk;              // key words
};

struct aesio_aes_obj_t {
    vl_obj_base_t base;
    AES_ctx ctx;
    uint8_t mode;
    vl_obj_t counter; // as given to the constructor
};

// Sets the key (16, 24 or 32 bytes: false otherwise, nothing changed) and the IV (16
// bytes, or null for zeros), clearing all earlier state.
bool common_hal_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len, const uint8_t *iv);
void common_hal_aesio_aes_set_mode(aesio_aes_obj_t *self, uint8_t mode);
// Transforms len bytes in place (ECB: exactly 16; CBC: a multiple of 16; CTR: any). The
// chaining value is left for the next call: the last ciphertext block (CBC), the counter
// after the blocks used (CTR; keystream left over from a partial block is dropped).
void common_hal_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len);
void common_hal_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len);
