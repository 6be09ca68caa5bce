// AES modes over the mbedTLS block cipher (see aes.h).
#include "shared-module/aesio/aes.h"

#include <cstring>

namespace {

// Adds one starting at the last byte and stops at the first byte that does not wrap, so a counter
// ending in 00 ff becomes 01 00.
void ctr_increment(uint8_t *counter) {
    // A 128-bit big-endian integer that wraps to zero after all ones.
    for (int i = 15; i >= 0; i--) {
        if (++counter[i] != 0) {
            break;
        }
    }
}

// XORs the data with encrypted counter blocks. The same operation encrypts and decrypts, so both
// directions call it and only the encryption key schedule is needed.
void ctr_crypt(AES_ctx *ctx, uint8_t *buf, size_t len) {
    uint8_t stream[16];
    for (size_t pos = 0; pos < len; pos += 16) {
        mbedtls_aes_crypt_ecb(&ctx->enc, MBEDTLS_AES_ENCRYPT, ctx->Iv, stream);
        // The counter moves on even when only part of the block is used: 20 bytes take two counter
        // values, and the next call starts at the third.
        ctr_increment(ctx->Iv);
        size_t n = len - pos < 16 ? len - pos : 16;
        for (size_t i = 0; i < n; i++) {
            buf[pos + i] ^= stream[i];
        }
    }
    memset(stream, 0, sizeof stream);
}

} // namespace

bool common_hal_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len, const uint8_t *iv) {
    // Checked before the old contexts are released, so a refused key leaves the object usable with
    // its former key.
    if (key_len != 16 && key_len != 24 && key_len != 32) {
        return false;
    }
    AES_ctx *ctx = &self->ctx;
    mbedtls_aes_free(&ctx->enc);
    mbedtls_aes_free(&ctx->dec);
    memset(ctx, 0, sizeof *ctx);
    mbedtls_aes_init(&ctx->enc);
    mbedtls_aes_init(&ctx->dec);
    mbedtls_aes_setkey_enc(&ctx->enc, key, unsigned(key_len * 8));
    // ECB and CBC decryption need their own key schedule, so both are prepared whatever the mode
    // is; the mode itself is not touched here.
    mbedtls_aes_setkey_dec(&ctx->dec, key, unsigned(key_len * 8));
    ctx->KeyLength = uint8_t(key_len);
    ctx->Nk = uint8_t(key_len / 4);
    // 16, 24 and 32 byte keys give 4, 6 and 8 words, hence 10, 12 and 14 rounds.
    ctx->Nr = uint8_t(ctx->Nk + 6);
    if (iv != nullptr) {
        memcpy(ctx->Iv, iv, 16);
    }
    return true;
}

// The value is stored unchecked; with one outside AES_MODE, encrypt and decrypt leave the buffer
// as it is.
void common_hal_aesio_aes_set_mode(aesio_aes_obj_t *self, uint8_t mode) {
    self->mode = mode;
}

void common_hal_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len) {
    AES_ctx *ctx = &self->ctx;
    switch (self->mode) {
        case AES_MODE_ECB:
            mbedtls_aes_crypt_ecb(&ctx->enc, MBEDTLS_AES_ENCRYPT, buf, buf);
            break;
        case AES_MODE_CBC:
            // Leaves the last ciphertext block in Iv.
            mbedtls_aes_crypt_cbc(&ctx->enc, MBEDTLS_AES_ENCRYPT, len, ctx->Iv, buf, buf);
            break;
        case AES_MODE_CTR:
            ctr_crypt(ctx, buf, len);
            break;
        default:
            break;
    }
}

void common_hal_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len) {
    AES_ctx *ctx = &self->ctx;
    switch (self->mode) {
        case AES_MODE_ECB:
            mbedtls_aes_crypt_ecb(&ctx->dec, MBEDTLS_AES_DECRYPT, buf, buf);
            break;
        case AES_MODE_CBC:
            // Leaves the last input (ciphertext) block in Iv.
            mbedtls_aes_crypt_cbc(&ctx->dec, MBEDTLS_AES_DECRYPT, len, ctx->Iv, buf, buf);
            break;
        case AES_MODE_CTR:
            ctr_crypt(ctx, buf, len);
            break;
        default:
            break;
    }
}
