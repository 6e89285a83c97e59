/*
 * Feeds data through one OpenSSL EVP context, opened by the constructor and finalised by hex(),
 * and turns each OpenSSL failure it checks for into a std::runtime_error.
 */
#include "digits/sha256.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>

namespace hexlet::digits {

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>())
{
    state_->ctx = EVP_MD_CTX_new();
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::add(std::string_view data)
{
    if (EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) throw std::runtime_error("SHA-256 failed");
}

std::string Sha256::hex()
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(state_->ctx, d, &n) != 1) throw std::runtime_error("SHA-256 failed");
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        char b[3];
        // Two digits and the terminating NUL fill b; the zero padding keeps byte 10 as "0a", so 32
        // digest bytes give 64 digits.
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

std::string sha256_hex(std::string_view data)
{
    Sha256 h;
    h.add(data);
    return h.hex();
}

}  // namespace hexlet::digits
