// SHA-256 (FIPS 180-4), as OpenSSL's libcrypto computes it: the digest a
// certificate gives of a plan's result files.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace hexlet::digits {

// A digest fed piece by piece.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(std::string_view data);
    // The digest of everything added, in 64 lower-case hex digits; ends the
    // digest (add nothing more).
    std::string hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The digest of `data`, in 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);

}  // namespace hexlet::digits
