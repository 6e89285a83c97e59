// The certificate reader on arbitrary bytes: it never crashes, throws
// nothing but CertificateError, and whatever it accepts is exactly what the
// writer writes for the certificate it read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "digits/certificate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const hexlet::digits::Certificate c = hexlet::digits::parse_certificate(text);
        if (hexlet::digits::certificate_text(c) != text) {
            std::fprintf(stderr, "accepted a certificate the writer would write otherwise\n");
            std::abort();
        }
    } catch (const hexlet::digits::CertificateError&) {
    }
    return 0;
}
