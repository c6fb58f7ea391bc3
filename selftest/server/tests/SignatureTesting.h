/*
 * Turns data into the 40-byte signature the verifier takes, with a private key that is loaded once
 * and kept for the whole process. The data is hashed with SHA-1, the digest is signed by OpenSSL,
 * and the DER result is unpacked into two fixed-width numbers. Tests can also enter at the digest,
 * skipping the hash. A failing step records a test failure and still returns 40 bytes, so callers
 * can index the result.
 */
#pragma once

// Signs with the private half of the build's download-signature key, in the
// verifier's form: r then s, 20 bytes each, little-endian.

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace selftest_test {

using Bytes = std::vector<unsigned char>;

inline EVP_PKEY* signatureKey()
{
    static EVP_PKEY* key = [] {
        FILE* file = std::fopen(SIGNATURE_TEST_KEY, "r");
        EVP_PKEY* loaded = file ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
        if (file)
            std::fclose(file);
        return loaded;
    }();
    return key;
}

// One DER INTEGER at 'at' to 20 little-endian bytes.
inline bool derInteger(const Bytes& der, size_t& at, unsigned char* out)
{
    if (at + 2 > der.size() || der[at] != 0x02)
        return false;
    size_t length = der[at + 1];
    at += 2;
    if (at + length > der.size())
        return false;
    size_t begin = at;
    // DER puts a zero before a number whose top bit is set, so a 20-byte value can arrive as 21
    // bytes. Shorter values get zeros at the high end.
    while (length > 20 && der[begin] == 0) {
        ++begin;
        --length;
    }
    if (length > 20)
        return false;
    for (size_t i = 0; i < 20; ++i)
        out[i] = i < length ? der[begin + length - 1 - i] : 0;
    at = begin + length;
    return true;
}

inline Bytes fromDer(const Bytes& der)
{
    Bytes signature(40);
    // Skips the sequence's tag and its one length byte; two integers of at most 23 bytes each keep
    // that length below 128.
    size_t at = 2;
    if (der.size() < 2 || der[0] != 0x30 || !derInteger(der, at, signature.data()) ||
        !derInteger(der, at, signature.data() + 20))
        ADD_FAILURE() << "unexpected DER signature";
    return signature;
}

// The signature over a digest as it stands (digest is 20 bytes).
inline Bytes signDigest(const unsigned char* digest)
{
    EVP_PKEY* key = signatureKey();
    EXPECT_NE(nullptr, key) << SIGNATURE_TEST_KEY;
    if (!key)
        return Bytes(40);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    Bytes der(128);
    size_t length = der.size();
    // EVP_PKEY_sign takes the finished digest and does not hash again.
    const bool ok = ctx && EVP_PKEY_sign_init(ctx) > 0 && EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) > 0 &&
                    EVP_PKEY_sign(ctx, der.data(), &length, digest, 20) > 0;
    EVP_PKEY_CTX_free(ctx);
    EXPECT_TRUE(ok);
    der.resize(ok ? length : 0);
    return fromDer(der);
}

inline Bytes sha1(const void* data, size_t length)
{
    Bytes digest(20);
    unsigned int size = 0;
    EVP_Digest(data, length, digest.data(), &size, EVP_sha1(), nullptr);
    return digest;
}

inline Bytes sign(const std::string& data)
{
    return signDigest(sha1(data.data(), data.size()).data());
}

} // namespace selftest_test
