// The download-signature verifier against OpenSSL: its SHA-1 beside
// libcrypto's, and signatures made with the build's private key; the
// Security module's command and bistutil's digest over it.

#include "SignatureTesting.h"

#include "SelftestBox.h"

#include "server/main_client.h"
#include "server/main_parser.h"
#include "server/signature/signature.h"

#include "library/comms_pkt.h"
#include "library/osal_mem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

using namespace selftest_test;

namespace {

const unsigned char* keyQ()
{
    // q starts after three blocks of SIGNATURE_P_BYTES bytes in the public key table.
    return SIGNATURE_PublicKey + 3 * SIGNATURE_P_BYTES;   // little-endian
}

// The same bytes on every run, beginning 7, 138, 13. As 131 is odd, the pattern repeats only after
// 256 bytes and takes in every byte value, zero included.
std::string sample(size_t length)
{
    std::string data(length, '\0');
    for (size_t i = 0; i < length; ++i)
        data[i] = char((i * 131 + 7) & 0xFF);
    return data;
}

// Returns 0 for a good signature. The verifier gets no signature length, so the vector must hold
// the full 40 bytes.
u32 verify(const std::string& data, const Bytes& signature)
{
    return SIGNATURE_VerifyData(data.data(), u32(data.size()), signature.data());
}

} // namespace

// The padding adds one marker byte and eight length bytes: 55 + 9 fills a 64-byte block exactly,
// while 56 spills into a second. 119 and 120 are the same edge one block later.
TEST(SignatureVerifier, Sha1MatchesLibcryptoAcrossThePaddingBoundaries)
{
    // 55/56 and 63/64 decide whether the length needs a block of its own.
    for (size_t length : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 4099}) {
        SCOPED_TRACE(length);
        const std::string data = sample(length);
        unsigned char digest[20];
        ASSERT_EQ(0u, SIGNATURE_Sha1(data.data(), u32(length), digest));
        EXPECT_EQ(sha1(data.data(), length), Bytes(digest, digest + 20));
    }
}

TEST(SignatureVerifier, SignedFileVerifiesAndOneChangedByteAnywhereFails)
{
    for (size_t length : {0, 56, 3000}) {
        SCOPED_TRACE(length);
        const std::string data = sample(length);
        const Bytes signature = sign(data);
        ASSERT_EQ(0u, verify(data, signature));

        // For empty data length - 1 wraps around to a huge index, so the loop has to leave before
        // it touches the string.
        for (size_t at : {size_t(0), length / 2, length - 1}) {
            if (length == 0)
                break;
            std::string changed = data;
            changed[at] ^= 0x01;
            EXPECT_EQ(SIGNATURE_ERR_INVALID, verify(changed, signature)) << "data byte " << at;
        }
        // The first three positions lie in r, the last three in s. Bytes 19 and 39 are the most
        // significant ones, as both numbers are little-endian.
        for (size_t at : {0, 7, 19, 20, 33, 39}) {
            Bytes changed = signature;
            changed[at] ^= 0x40;
            EXPECT_EQ(SIGNATURE_ERR_INVALID, verify(data, changed)) << "signature byte " << at;
        }
    }
}

TEST(SignatureVerifier, ROrSOutsideOneToQMinusOneIsInvalid)
{
    const std::string data = sample(100);
    const Bytes good = sign(data);
    Bytes q(keyQ(), keyQ() + 20);
    Bytes qPlusR = q;   // q + r: the same value modulo q, still refused
    unsigned carry = 0;
    // Adds byte by byte from the least significant end: 0xF0 + 0x20 stores 0x10 and carries 1. A
    // carry left after byte 19 means that the sum needs more than 160 bits.
    for (size_t i = 0; i < 20; ++i) {
        const unsigned v = q[i] + good[i] + carry;
        qPlusR[i] = (unsigned char)v;
        carry = v >> 8;
    }
    const Bytes zero(20, 0);
    struct Case {
        const char* name;
        Bytes r, s;
    } cases[] = {
        {"r 0", zero, Bytes(good.begin() + 20, good.end())},
        {"s 0", Bytes(good.begin(), good.begin() + 20), zero},
        {"r q", q, Bytes(good.begin() + 20, good.end())},
        {"s q", Bytes(good.begin(), good.begin() + 20), q},
        {"both 0", zero, zero},
    };
    // Each row replaces one half of a good signature, or both, so a refusal comes from the range
    // of that half and not from other damage.
    for (const Case& c : cases) {
        Bytes signature = c.r;
        signature.insert(signature.end(), c.s.begin(), c.s.end());
        EXPECT_EQ(SIGNATURE_ERR_INVALID, verify(data, signature)) << c.name;
    }
    if (carry == 0) {   // q + r fits in 20 bytes
        Bytes signature = qPlusR;
        signature.insert(signature.end(), good.begin() + 20, good.end());
        EXPECT_EQ(SIGNATURE_ERR_INVALID, verify(data, signature)) << "r + q";
    }
}

// A digest is as wide as q and can exceed it, so the verifier has to cope with a value that is not
// yet reduced modulo q. Such digests can't be made to order, hence the search over numbered
// strings.
TEST(SignatureVerifier, DigestAboveQVerifiesWhenSignedOverThatDigest)
{
    Bytes qBig(keyQ(), keyQ() + 20);
    std::reverse(qBig.begin(), qBig.end());
    std::string data;
    Bytes digest;
    for (unsigned counter = 0; counter < 100000; ++counter) {
        data = "digest above q " + std::to_string(counter);
        digest = sha1(data.data(), data.size());
        if (digest > qBig)   // both big-endian, same length
            break;
    }
    // If the search ran out, the last digest is still at or below q, and the test stops here
    // instead of passing without its case.
    ASSERT_GT(digest, qBig);
    const Bytes signature = signDigest(digest.data());
    EXPECT_EQ(0u, verify(data, signature));
    data.back() ^= 1;
    EXPECT_EQ(SIGNATURE_ERR_INVALID, verify(data, signature));
}

// A null pointer is a read error even with length 0. That differs from an empty string, whose
// pointer is not null and which verifies in the test above.
TEST(SignatureVerifier, MissingDataOrSignatureFails)
{
    const std::string data = sample(10);
    const Bytes signature = sign(data);
    EXPECT_EQ(SIGNATURE_ERR_READ, SIGNATURE_VerifyData(nullptr, 10, signature.data()));
    EXPECT_EQ(SIGNATURE_ERR_READ, SIGNATURE_VerifyData(nullptr, 0, signature.data()));
    EXPECT_EQ(SIGNATURE_ERR_INVALID, SIGNATURE_VerifyData(data.data(), 10, nullptr));
}

namespace {

// The Security module's command through the registry.
class SignatureCommand
{
public:
    // The client comes up before the parser and goes down after it. EXPECT is used because gtest's
    // ASSERT macros return from the function, which a constructor does not allow.
    SignatureCommand()
    {
        EXPECT_EQ(0u, MAIN_CLIENT_Init());
        EXPECT_EQ(0u, MAIN_PARSER_Init());
    }
    ~SignatureCommand()
    {
        MAIN_PARSER_Term();
        MAIN_CLIENT_Term();
    }

    // The payload is the signature as 80 hex digits followed directly by the resource name in hex,
    // so "mem" ends up as 6D656D. Only the result is handed back; the response is freed unread.
    static u32 run(const Bytes& signature, const std::string& resource)
    {
        static const char kHex[] = "0123456789ABCDEF";
        std::string payload;
        for (unsigned char c : signature)
            payload += {kHex[c >> 4], kHex[c & 15]};
        for (unsigned char c : resource)
            payload += {kHex[c >> 4], kHex[c & 15]};
        COMMS_PKT* packet = nullptr;
        COMMS_PKT_Create(&packet);
        EXPECT_EQ(0u, COMMS_PKT_MakeCmd(0x7030, 0, payload.c_str(), packet));
        char* response = nullptr;
        u8 progress = 0;
        const u32 result = MAIN_PARSER_ExecuteTest(5, 4242, packet, &progress, &response);
        OSAL_MEM_Free(&response);
        COMMS_PKT_Destroy(&packet);
        return result;
    }
};

bool exists(const std::string& path)
{
    return std::filesystem::exists(boxFile(path));
}

} // namespace

TEST(SignatureVerifier, CommandMarksOnlyAVerifiedFileInTmp)
{
    SignatureCommand command;
    // A text file: its last line feed is part of what was signed.
    const std::string tool = "#!/bin/sh\necho iperf\n";
    writeBoxFile("/tmp/iperf", tool);
    const Bytes signature = sign(tool);

    // Byte 25 lies in s. The bad signature goes first, while no marker exists yet, so the check
    // for its absence can't be misled by the good run.
    Bytes wrong = signature;
    wrong[25] ^= 1;
    EXPECT_EQ(SIGNATURE_ERR_INVALID, command.run(wrong, "mem://iperf"));
    EXPECT_FALSE(exists("/tmp/iperf.signed"));

    EXPECT_EQ(0u, command.run(signature, "mem://iperf"));
    // The marker holds the digest that was verified, as sha1sum prints it.
    u8 digest[20];
    ASSERT_EQ(0u, SIGNATURE_Sha1(tool.data(), tool.size(), digest));
    std::string hex;
    for (u8 byte : digest) {
        char two[3];
        snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    EXPECT_EQ(hex + "\n", readBoxFile("/tmp/iperf.signed"));
    EXPECT_EQ(tool, readBoxFile("/tmp/iperf"));

    // Verified, but outside /tmp or climbing out of it: no marker.
    writeBoxFile("/opt/tool", tool);
    EXPECT_EQ(0u, command.run(signature, "/opt/tool"));
    EXPECT_FALSE(exists("/opt/tool.signed"));
    writeBoxFile("/tmp/x/tool", tool);
    EXPECT_EQ(0u, command.run(signature, "/tmp/x/../../opt/tool"));
    EXPECT_FALSE(exists("/opt/tool.signed"));

    // The file layer has no length for an empty file: its error, no marker.
    writeBoxFile("/tmp/empty", "");
    EXPECT_EQ(12u, command.run(sign(""), "/tmp/empty"));
    EXPECT_FALSE(exists("/tmp/empty.signed"));

    // With no file to read, the answer is 9, not the verifier's invalid-signature code.
    EXPECT_EQ(9u, command.run(signature, "/tmp/missing"));
    EXPECT_FALSE(exists("/tmp/missing.signed"));
}

// The sample contains zero bytes and the file ends in a line feed, so the digests agree only if
// the tool hashes the file as binary, to its last byte. The 40 digits and line feed fit easily in
// the 64-byte buffer.
TEST(SignatureVerifier, BistutilPrintsTheDigest)
{
    const std::string data = sample(1000) + "\n";
    writeBoxFile("/file", data);
    const std::string command = std::string(BISTUTIL_PATH) + " sha1 " + boxFile("/file");
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    char line[64] = {0};
    ASSERT_NE(nullptr, fgets(line, sizeof line, pipe));
    // pclose gives the exit status of the command, so a tool that prints the right digest but
    // exits with an error still fails.
    EXPECT_EQ(0, pclose(pipe));
    std::string want;
    for (unsigned char c : sha1(data.data(), data.size())) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        want += two;
    }
    EXPECT_EQ(want + "\n", std::string(line));
}
