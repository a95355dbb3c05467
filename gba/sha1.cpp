#include "gba/sha1.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace gba {

std::string Sha1Digest::hex() const {
    std::string text;
    text.reserve(40);
    char pair[3];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// The digest comes from OpenSSL's libcrypto, whose vectorised SHA-1 hashes a large game image several
// times faster than a plain C loop; its result is the FIPS 180-4 digest, byte order included.
Sha1Digest sha1(const void* data, uint64_t length) {
    Sha1Digest digest;
    unsigned int size = 0;
    // Data and length cannot make the digest fail; only a libcrypto without SHA-1 could.
    if (EVP_Digest(data, static_cast<size_t>(length), digest.bytes.data(), &size, EVP_sha1(), nullptr) != 1 ||
        size != digest.bytes.size()) {
        std::fprintf(stderr, "[gba:sha1] libcrypto has no SHA-1\n");
        std::abort();
    }
    return digest;
}

}  // namespace gba
