/*
 * Checks an E-EDID image held in memory and feeds it block by block into an EEDIDInformation.
 * Block 0 must go in first, because its version and the announced number of extensions are then
 * read back from the filled object. A failure after that point resets the object, so the caller is
 * not left with a half-filled one.
 */
#include "directcdi/edid/EEDIDImage.h"

#include "directcdi/edid/EEDIDInformation.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

constexpr int kMinVersion = 1;
constexpr int kMinRevision = 3;

} // namespace

bool isEEDIDBlockChecksumValid(const uint8_t* block)
{
    unsigned sum = 0;
    for (unsigned i = 0; i < EEDIDInformation::kBlockSize; ++i)
        sum += block[i];
    return (sum & 0xFF) == 0;
}

bool parseEEDIDImage(EEDIDInformation& edid, const uint8_t* data, size_t length)
{
    const size_t blockSize = EEDIDInformation::kBlockSize;
    edid.reset();
    if (!data || length < blockSize) {
        KZ_LOG(0, "E-EDID of %zu bytes is shorter than its base block", data ? length : 0);
        return false;
    }
    if (!isEEDIDBlockChecksumValid(data)) {
        KZ_LOG(0, "E-EDID block 0 checksum does not pass, invalid EDID detected");
        return false;
    }
    edid.addEdid(data);
    if (edid.getVersion() == 0 || edid.getRevision() < kMinRevision) {
        KZ_LOG(0, "EDID version (%d.%d) less than minimum supported (%d.%d)", edid.getVersion(),
               edid.getRevision(), kMinVersion, kMinRevision);
        edid.reset();
        return false;
    }
    const size_t count = static_cast<size_t>(edid.getNumExtensions());
    // The length test above keeps the quotient at 1 or more, so the subtraction cannot wrap. With
    // 128-byte blocks, 300 bytes hold 300 / 128 - 1 = 1 whole extension, too few when two are
    // announced.
    if (length / blockSize - 1 < count) {
        KZ_LOG(0, "E-EDID announces %zu extension blocks but holds %zu bytes", count, length);
        edid.reset();
        return false;
    }
    for (size_t i = 1; i <= count; ++i) {
        const uint8_t* block = data + i * blockSize;
        if (!isEEDIDBlockChecksumValid(block)) {
            KZ_LOG(0, "E-EDID block %zu checksum does not pass, invalid EDID detected", i);
            edid.reset();
            return false;
        }
        edid.addExtension(block);
    }
    return true;
}

} // namespace DirectCDI
