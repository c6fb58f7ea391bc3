// The self test's download-signature check beside libcrypto on the same
// 4 MiB file: SHA-1 alone, then the whole check (hash and DSA verify), each
// the best of a few runs, with their ratios:
//   cmake --build build/bench --target bist_sig_bench && build/bench/bin/bist_sig_bench [MiB] [runs]

#include "server/signature/signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Signs a generated buffer once with libcrypto, rewrites the signature from DER into the form the
// self test's verifier takes, then times hashing and verifying on both sides over those same
// bytes. Each timed call reports success, and a single failure ends the program, so no figure
// comes from a check that was refused. The fastest run counts, which leaves out runs slowed by
// other load.
double best(unsigned runs, const std::function<bool()>& work)
{
    double fastest = 1e9;
    for (unsigned i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        if (!work()) {
            std::fprintf(stderr, "a run failed\n");
            std::exit(1);
        }
        fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return fastest;
}

// DER {r, s} to the verifier's 40 little-endian bytes.
bool toVerifierForm(const unsigned char* der, size_t length, unsigned char* out)
{
    // Skips the sequence's tag and its one length byte. Two integers of at most 21 bytes plus
    // headers make 46 bytes, well under the 128 at which DER lengths grow longer.
    size_t at = 2;
    for (int part = 0; part < 2; ++part) {
        if (at + 2 > length || der[at] != 0x02)
            return false;
        size_t size = der[at + 1];
        at += 2;
        if (at + size > length)
            return false;
        // DER puts a zero byte before a number whose top bit is set, so a 20-byte value can arrive
        // as 21 bytes.
        while (size > 20 && der[at] == 0) {
            ++at;
            --size;
        }
        if (size > 20)
            return false;
        // Reverses big-endian to little-endian and pads short numbers at the high end: with 19
        // bytes, out[18] of the part gets the first DER byte and out[19] gets 0.
        for (size_t i = 0; i < 20; ++i)
            out[part * 20 + i] = i < size ? der[at + size - 1 - i] : 0;
        at += size;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const unsigned mib = argc > 1 ? unsigned(std::atoi(argv[1])) : 4;
    const unsigned runs = argc > 2 ? unsigned(std::atoi(argv[2])) : 5;
    std::vector<unsigned char> file(size_t(mib) << 20);
    // A fixed pattern, so every invocation with the same size hashes the same bytes.
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = (unsigned char)(i * 2654435761u >> 13);

    FILE* keyFile = std::fopen(SIGNATURE_TEST_KEY, "r");
    EVP_PKEY* key = keyFile ? PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr) : nullptr;
    if (keyFile)
        std::fclose(keyFile);
    if (!key) {
        std::fprintf(stderr, "cannot read %s\n", SIGNATURE_TEST_KEY);
        return 1;
    }
    unsigned char der[128];
    // Holds the buffer's capacity going in and the signature's real length coming out; the
    // conversion and libcrypto's verify both use the latter.
    size_t derLength = sizeof der;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    unsigned char signature[SIGNATURE_LENGTH];
    // The order matters: each step needs the one before, and || stops at the first failure.
    if (EVP_DigestSignInit(md, nullptr, EVP_sha1(), nullptr, key) <= 0 ||
        EVP_DigestSign(md, der, &derLength, file.data(), file.size()) <= 0 ||
        !toVerifierForm(der, derLength, signature)) {
        std::fprintf(stderr, "signing failed\n");
        return 1;
    }
    EVP_MD_CTX_free(md);

    const double ownSha = best(runs, [&] {
        unsigned char digest[20];
        return SIGNATURE_Sha1(file.data(), u32(file.size()), digest) == 0;
    });
    const double cryptoSha = best(runs, [&] {
        unsigned char digest[20];
        unsigned int size = 0;
        return EVP_Digest(file.data(), file.size(), digest, &size, EVP_sha1(), nullptr) == 1;
    });
    const double ownCheck = best(runs, [&] { return SIGNATURE_VerifyData(file.data(), u32(file.size()), signature) == 0; });
    // The context is made and freed inside the timed work, so libcrypto's figure includes that
    // setup.
    const double cryptoCheck = best(runs, [&] {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, key) > 0 &&
                        EVP_DigestVerify(ctx, der, derLength, file.data(), file.size()) == 1;
        EVP_MD_CTX_free(ctx);
        return ok;
    });
    EVP_PKEY_free(key);

    std::printf("%u MiB, best of %u runs\n", mib, runs);
    // The ratio is the self test's time over libcrypto's, so above 1 means the self test is
    // slower.
    std::printf("SHA-1:            self test %8.2f ms   libcrypto %8.2f ms   ratio %.2f\n", ownSha * 1e3,
                cryptoSha * 1e3, ownSha / cryptoSha);
    std::printf("signature check:  self test %8.2f ms   libcrypto %8.2f ms   ratio %.2f\n", ownCheck * 1e3,
                cryptoCheck * 1e3, ownCheck / cryptoCheck);
    return 0;
}
