/*
 * Runs CBC over whole blocks for two libcrypto ciphers through one helper. The helper fetches the
 * cipher by name, sets up a context with padding off and checks every call. The fetched cipher and
 * the context are held by unique_ptr deleters, so each early return frees them. Wipe clears memory
 * with OPENSSL_cleanse.
 */
#include "api/crypto/block_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace orvpw::api::crypto {

namespace {

struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct CipherDeleter {
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};

// One CBC pass without padding. The cipher is fetched by name on each call so that a
// provider refusing it (FIPS without triple DES) shows up as a failure here.
bool RunCbc(const char* cipherName, Direction direction, const uint8_t* key, const uint8_t* iv,
            size_t block, const uint8_t* in, size_t length, uint8_t* out) {
    // The length must fit an int because EVP_CipherUpdate takes one. For example, 20 bytes with an
    // 8-byte block is refused, since 20 % 8 = 4.
    if (length % block != 0 || length > static_cast<size_t>(INT_MAX)) return false;
    // An empty input succeeds before the null checks, so null buffers pass when length is 0.
    if (length == 0) return true;
    if (in == nullptr || out == nullptr) return false;
    std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher(EVP_CIPHER_fetch(nullptr, cipherName, nullptr));
    if (!cipher) return false;
    std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context) return false;
    const int encrypt = direction == Direction::encrypt ? 1 : 0;
    if (EVP_CipherInit_ex2(context.get(), cipher.get(), key, iv, encrypt, nullptr) != 1) return false;
    // With padding off, the final call adds no block and produces no bytes for whole-block input.
    if (EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) return false;
    int written = 0;
    if (EVP_CipherUpdate(context.get(), out, &written, in, static_cast<int>(length)) != 1) return false;
    int tail = 0;
    if (EVP_CipherFinal_ex(context.get(), out + written, &tail) != 1) return false;
    // Success also requires the output count to equal the input length exactly.
    return static_cast<size_t>(written) + static_cast<size_t>(tail) == length;
}

}  // namespace

bool TdesCbc(Direction direction, const uint8_t key[kTdesKeySize], const uint8_t iv[kTdesBlock],
             const uint8_t* in, size_t length, uint8_t* out) {
    return RunCbc("DES-EDE3-CBC", direction, key, iv, kTdesBlock, in, length, out);
}

bool Aes256Cbc(Direction direction, const uint8_t key[kAesKeySize], const uint8_t iv[kAesBlock],
               const uint8_t* in, size_t length, uint8_t* out) {
    return RunCbc("AES-256-CBC", direction, key, iv, kAesBlock, in, length, out);
}

void Wipe(void* data, size_t size) {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace orvpw::api::crypto
