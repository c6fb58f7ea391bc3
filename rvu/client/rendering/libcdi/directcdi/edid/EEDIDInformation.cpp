/*
 * Decodes the sink's E-EDID blocks into capability flags, format masks and TMDS limits. addEdid
 * keeps block 0 and searches its descriptors for the monitor name; addExtension checks a CEA
 * block, stores a copy and walks its data blocks through parseDataBlock, which hands video and
 * vendor blocks to parsers of their own. Flags and masks add up over the blocks until a reset,
 * while the CEC address and the TMDS limits come from the last vendor block read.
 */
#include "directcdi/edid/EEDIDInformation.h"

#include "directcdi/edid/VideoCodes.h"

#include "kz/Log.h"

#include <cstring>

KZ_LOG_MODULE()

namespace DirectCDI {

using namespace pavo_rendering;

namespace {

constexpr unsigned kCeaTag = 2;
constexpr unsigned kMinCeaRevision = 3;
constexpr unsigned kChecksumByte = 127;   // a collection never reaches it
// The four descriptors lie back to back: 54 + 4 * 18 = 126, so the last one ends just before the
// extension count and the checksum.
constexpr unsigned kDescriptorOffsets[] = {54, 72, 90, 108};
constexpr unsigned kDescriptorSize = 18;
constexpr unsigned kMonitorNameLength = 13;
constexpr char kNo3D[] = "00,00,00,00,00";

// Data block tags and the extended tags we read.
enum : unsigned {
    kTagAudio = 1,
    kTagVideo = 2,
    kTagVendor = 3,
    kTagExtended = 7,
};
enum : unsigned {
    kExtColorimetry = 5,
    kExtHdrStaticMetadata = 6,
    kExtYCbCr420Video = 14,
    kExtYCbCr420CapabilityMap = 15,
};

// Byte i of a data block, its header being byte 0 and `length` the count
// its header announces: a byte the block does not have reads as 0.
uint8_t byteAt(const uint8_t* dataBlock, unsigned length, unsigned i)
{
    // The header is not part of the count, hence <=: a block of length 5 has bytes 0 to 5.
    return i <= length ? dataBlock[i] : 0;
}

bool bit(uint8_t byte, unsigned n)
{
    return (byte >> n) & 1;
}

} // namespace

// The flags and numbers have no initialisers in the class; this reset gives them their first
// values.
EEDIDInformation::EEDIDInformation()
{
    reset();
}

EEDIDInformation::~EEDIDInformation() = default;

void EEDIDInformation::reset()
{
    mBase.reset();
    while (!mExtensions.empty()) {
        KZ_LOG(2, "There are %d extension blocks", static_cast<int>(mExtensions.size()));
        mExtensions.pop_back();
    }
    clearFields();
}

// A new decoded field must be cleared here too. The parsers raise flags but do not lower them, so
// a forgotten one would carry over from the previous sink.
void EEDIDInformation::clearFields()
{
    mHasCECSourceAddress = false;
    mCECSourceAddress = 0;
    mMonitorName.clear();
    mResolutions = 0;
    mAudioCodings = 0;
    mYCbCr444 = mYCbCr422 = mYCbCr420 = false;
    mBT2020RGB = mBT2020YCC = mBT2020cYCC = mXvYCC709 = mXvYCC601 = false;
    mEotfSDR = mEotfHDR = mEotfSMPTE2084 = mEotfHLG = false;
    m3DSupported = false;
    m3DDescription = kNo3D;
    mLowVIC = false;
    mDeepColor48 = mDeepColor36 = mDeepColor30 = mDeepColorY444 = false;
    mDeepColor420_48 = mDeepColor420_36 = mDeepColor420_30 = false;
    mMaxTmdsClock = 0;
    mMaxTmdsCharacterRate = 0;
    mNativeRVU = false;
    mNativeRVUMaybe = false;
}

// Takes the block as it comes: checksum and version are not tested here, parseEEDIDImage does that
// around its call.
void EEDIDInformation::addEdid(const uint8_t* block)
{
    if (!block) {
        KZ_LOG(0, "No E-EDID block 0 given");
        return;
    }
    if (mBase) {
        KZ_LOG(2, "Received edid block 0, forcing reset");
        reset();
    }
    mBase.reset(new edid_block(block));
    for (unsigned offset : kDescriptorOffsets)
        parseDetailedDescriptor(mBase->data() + offset);
    logNativeRVUTestInfo();
}

void EEDIDInformation::parseDetailedDescriptor(const uint8_t* descriptor)
{
    // A detailed timing starts with a non-zero pixel clock, so zeros here mark a display
    // descriptor, and type 0xFC is the monitor name. The text ends at a newline or zero, or fills
    // all 13 bytes.
    if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[2] != 0 || descriptor[4] != 0 ||
        descriptor[3] != 0xFC)
        return;
    const char* text = reinterpret_cast<const char*>(descriptor + 5);
    size_t length = 0;
    while (length < kMonitorNameLength && text[length] != '\n' && text[length] != '\0')
        ++length;
    static_assert(5 + kMonitorNameLength == kDescriptorSize, "the name fills the descriptor");
    mMonitorName.assign(text, length);
}

bool EEDIDInformation::addExtension(const uint8_t* block)
{
    if (!block) {
        KZ_LOG(0, "No E-EDID extension block given");
        return false;
    }
    std::unique_ptr<ExtensionBlock> copy(new ExtensionBlock);
    memcpy(copy->bytes, block, kBlockSize);
    const uint8_t* b = copy->bytes;

    if (b[0] != kCeaTag) {
        KZ_LOG(0, "E-EDID block is not a CEA E-EDID");
        return false;
    }
    // All rejections come before the first change to a member, so a refused block leaves the
    // object as it was and the unique_ptr frees the copy.
    if (b[1] < kMinCeaRevision) {
        KZ_LOG(0, "E-EDID block CEA revision (%d) is < required (%d)", b[1],
               static_cast<int>(kMinCeaRevision));
        return false;
    }
    // The data block collection ends where the detailed timings begin; an
    // offset past the block would have us read memory the block never had.
    const unsigned collectionEnd = b[2];
    if (collectionEnd > kChecksumByte) {
        KZ_LOG(0, "E-EDID block data block offset (%u) lies outside the block", collectionEnd);
        return false;
    }

    // Moving the pointer does not move the bytes, so b stays valid for the parsing below.
    mExtensions.push_back(std::move(copy));

    if (bit(b[3], 5))
        mYCbCr444 = true;
    if (bit(b[3], 4))
        mYCbCr422 = true;

    if (collectionEnd == 4)
        KZ_LOG(6, "E-EDID block does not contain any CEA Data Blocks");
    // The collection starts right after the four header bytes. An offset of 4 or less gives no
    // round of the loop.
    unsigned pos = 4;
    while (pos < collectionEnd) {
        const unsigned length = b[pos] & 0x1F;
        // With the end at 20 and a header at 15, a length of 4 just fits (15 + 1 + 4 = 20) and 5
        // does not. The next header is found only through this length, so the walk cannot resume
        // after a bad one; what was decoded before it stays.
        if (pos + 1 + length > collectionEnd) {
            KZ_LOG(2, "E-EDID data block at byte %u (tag %u, %u bytes) runs past the collection "
                      "end (%u): the rest is ignored",
                   pos, static_cast<unsigned>(b[pos] >> 5), length, collectionEnd);
            break;
        }
        parseDataBlock(b + pos, length);
        pos += 1 + length;
    }
    return true;
}

void EEDIDInformation::parseDataBlock(const uint8_t* dataBlock, unsigned length)
{
    // The header holds the tag in its top three bits and the length in the lower five: 0x23 is an
    // audio block of 3 bytes.
    switch (dataBlock[0] >> 5) {
    case kTagAudio:
        // Audio descriptors take three bytes each; the bound skips an incomplete one at the end.
        for (unsigned i = 1; i + 2 <= length; i += 3) {
            // A first byte of 0x15 gives code 2 and so bit 1, which is kAudioAC3. Code 0 must be
            // kept out, as code - 1 would wrap and make the shift undefined.
            const unsigned code = (dataBlock[i] >> 3) & 0x0F;
            if (code >= 1 && code <= 14)
                mAudioCodings |= 1u << (code - 1);
        }
        break;
    case kTagVideo:
        parseVideoDescriptors(dataBlock + 1, length, false);
        break;
    case kTagVendor: {
        // The vendor's identifier is stored lowest byte first, so 03 0C 00 stands for 0x000C03.
        const uint8_t id[3] = {byteAt(dataBlock, length, 1), byteAt(dataBlock, length, 2),
                               byteAt(dataBlock, length, 3)};
        if (id[0] == 0x03 && id[1] == 0x0C && id[2] == 0x00) {
            KZ_LOG(2, "HDMI VSDB found");
            parseHdmiVendorSpecificDataBlock(dataBlock, length);
        } else if (id[0] == 0xD8 && id[1] == 0x5D && id[2] == 0xC4) {
            KZ_LOG(2, "HF-VSDB found");
            parseHdmiForumVendorSpecificDataBlock(dataBlock, length);
        }
        break;
    }
    case kTagExtended: {
        // An empty block has no extended tag to read, and length - 1 below would wrap to a huge
        // count.
        if (length < 1)
            break;
        const uint8_t payload = byteAt(dataBlock, length, 2);
        switch (dataBlock[1]) {
        case kExtColorimetry:
            mBT2020RGB |= bit(payload, 7);
            mBT2020YCC |= bit(payload, 6);
            mBT2020cYCC |= bit(payload, 5);
            mXvYCC709 |= bit(payload, 1);
            mXvYCC601 |= bit(payload, 0);
            break;
        case kExtHdrStaticMetadata:
            KZ_LOG(6, "HDR_STATIC_METADATA EOTF mask is [0x%02X]", payload);
            mEotfSDR |= bit(payload, 0);
            mEotfHDR |= bit(payload, 1);
            mEotfSMPTE2084 |= bit(payload, 2);
            mEotfHLG |= bit(payload, 3);
            break;
        case kExtYCbCr420Video:
            parseVideoDescriptors(dataBlock + 2, length - 1, true);
            break;
        case kExtYCbCr420CapabilityMap:
            KZ_LOG(5, "Got YCbCr 4:2:0 Capability Map");
            mYCbCr420 = true;
            break;
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
}

// Formats taken only in 4:2:0 enter mResolutions as well, so the mask alone does not show that a
// format also works in RGB. A descriptor of 144 gives VIC 16, the same as a plain 16.
void EEDIDInformation::parseVideoDescriptors(const uint8_t* descriptors, unsigned count, bool only420)
{
    for (unsigned i = 0; i < count; ++i) {
        const unsigned svd = descriptors[i];
        // 129 to 192 mark a native format; from 193 on the byte is the VIC.
        const int vic = svd >= 129 && svd <= 192 ? static_cast<int>(svd - 128) : static_cast<int>(svd);
        if (only420) {
            KZ_LOG(2, "VIC %d only supported in 4:2:0", vic);
        } else if (vic < 31) {
            mLowVIC = true;
        }
        mResolutions |= convertVICtoResolution(vic);
    }
}

void EEDIDInformation::parseHdmiVendorSpecificDataBlock(const uint8_t* dataBlock, unsigned length)
{
    auto at = [&](unsigned i) { return byteAt(dataBlock, length, i); };

    // Bytes 0x10 0x00 give 0x1000, the address 1.0.0.0.
    mCECSourceAddress = static_cast<uint16_t>(at(4) << 8 | at(5));
    mHasCECSourceAddress = true;
    // The sink states the limit in units of 5 MHz: 60 means 300 MHz. A block too short to hold the
    // byte gives 0, meaning no limit known.
    mMaxTmdsClock = at(7) * 5u;
    const uint8_t colour = at(6);
    mDeepColor48 |= bit(colour, 6);
    mDeepColor36 |= bit(colour, 5);
    mDeepColor30 |= bit(colour, 4);
    mDeepColorY444 |= bit(colour, 3);

    const uint8_t present = at(8);
    const bool latency = bit(present, 7);
    const bool interlacedLatency = bit(present, 6);
    const bool hdmiVideo = bit(present, 5);
    // Two optional pairs of latency bytes come before the video byte, which therefore sits at 9,
    // 11 or 13. The interlaced pair counts only when the first pair is there.
    const unsigned videoByte = latency ? (interlacedLatency ? 13 : 11) : 9;
    if (!hdmiVideo || !bit(at(videoByte), 7))
        return;

    m3DSupported = true;
    const unsigned multiPresent = (at(videoByte) >> 5) & 0x3;
    if (multiPresent == 0) {
        // Looks at the formats gathered so far, so video data blocks count here only when they
        // came before this one.
        if (mLowVIC || (mResolutions & kExtendedVideoResolution_1080p))
            m3DDescription = "00,00,05,02,05";
        return;
    }
    if (multiPresent == 3) {
        KZ_LOG(2, "Invalid VSDB 3D_Multi_Presnt field found");
        return;
    }
    // The top three bits give the length of the HDMI VIC list, which lies before the 3D
    // structures. With videoByte 9 and a next byte of 0x45 the list has 2 bytes and the structures
    // start at 9 + 2 + 2 = 13.
    const unsigned hdmiVicLength = at(videoByte + 1) >> 5;
    const unsigned structureByte = videoByte + 2 + hdmiVicLength;
    const unsigned structureAll = at(structureByte) << 8 | at(structureByte + 1);
    // Without a mask of its own the structure applies to all 16 positions, hence all bits set.
    const unsigned mask = multiPresent == 2 ? (at(structureByte + 2) << 8 | at(structureByte + 3))
                                            : 0xFFFFu;
    m3DDescription = parse3dMaskExtension(parse3dStructExtension(structureAll), mask);
}

void EEDIDInformation::parseHdmiForumVendorSpecificDataBlock(const uint8_t* dataBlock,
                                                             unsigned length)
{
    const uint8_t colour = byteAt(dataBlock, length, 7);
    mDeepColor420_48 |= bit(colour, 2);
    mDeepColor420_36 |= bit(colour, 1);
    mDeepColor420_30 |= bit(colour, 0);
    mMaxTmdsCharacterRate = byteAt(dataBlock, length, 5) * 5u;
}

std::string EEDIDInformation::parse3dStructExtension(unsigned structureAll)
{
    // Any bit of 0x1108 gives 3 and takes precedence over bit 0; 0x0040 then adds 4. So 0x0041
    // becomes "05" and 0x0140 becomes "07". The digit cannot exceed 7, so one character is enough.
    unsigned digit = (structureAll & 0x1108) ? 3 : (structureAll & 0x0001);
    if (structureAll & 0x0040)
        digit += 4;
    return std::string("0") + static_cast<char>('0' + digit);
}

std::string EEDIDInformation::parse3dMaskExtension(const std::string& entry, unsigned mask)
{
    // Each value selects the mask bits behind one of the five entries, and one set bit is enough.
    // Entry "05" with mask 0x0006 gives "00,05,00,00,00".
    static const unsigned kPositions[] = {0x0060, 0x0006, 0x0008, 0x0010, 0x8000};
    std::string text;
    for (unsigned position : kPositions) {
        if (!text.empty())
            text += ',';
        text += (mask & position) ? entry : "00";
    }
    return text;
}

bool EEDIDInformation::isParsed() const
{
    // Refused extensions are not stored, so a single one keeps this false. A sink that announces
    // none is parsed as soon as block 0 is in.
    return mBase && mExtensions.size() == static_cast<size_t>(mBase->getExtensionCount());
}

int EEDIDInformation::getVersion() const
{
    return mBase ? mBase->getVersion() : 0;
}

int EEDIDInformation::getRevision() const
{
    return mBase ? mBase->getRevision() : 0;
}

int EEDIDInformation::getNumExtensions() const
{
    return mBase ? mBase->getExtensionCount() : 0;
}

bool EEDIDInformation::supports4K() const
{
    return (mResolutions & (kExtendedVideoResolution_2160p24_30 | kExtendedVideoResolution_2160p60)) != 0;
}

uint32_t EEDIDInformation::getDeviceId() const
{
    if (!mBase)
        return 0;
    // The cast makes the shift an unsigned 32-bit one. Codes 0x1234 and 0x5678 give 0x12345678.
    return static_cast<uint32_t>(mBase->getManufacturerCode()) << 16 | mBase->getProductCode();
}

std::string EEDIDInformation::getManufacturerId() const
{
    return mBase ? mBase->getManufacturerId() : std::string();
}

} // namespace DirectCDI
