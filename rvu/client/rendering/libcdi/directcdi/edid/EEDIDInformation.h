#pragma once

#include "directcdi/edid/ExtendedVideoResolution.h"
#include "directcdi/edid/edid_block.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace DirectCDI {

// The E-EDID of the attached HDMI sink, fed block by block as the HDMI output
// reads it: the base block, then the CEA-861 extension blocks. Keeps what the
// output chooses its signal by (video, audio and colour formats, deep colour,
// TMDS limits, transfer functions, 3D, the CEC physical address), names the
// TV (maker, product, name, device id, an MD5 of the blocks), renders a JSON
// summary, dumps the raw blocks, and decides whether the TV carries its own
// RVU client, posting the verdict as "RVUTV Status".
//
// Every byte comes from the sink and is untrusted: a data block or offset
// that points outside its block is logged and ignored or rejected, never read
// past. Callers hand in whole blocks of kBlockSize bytes.
//
// Threads: no lock of its own. The HDMI output fills, resets and tests it on
// its own thread; a reader on another thread must be kept apart from a reset
// or a fill by the HDMI output's lock.
class EEDIDInformation
{
public:
    static constexpr unsigned kBlockSize = edid_block::kSize;

    EEDIDInformation();
    ~EEDIDInformation();

    EEDIDInformation(const EEDIDInformation&) = delete;
    EEDIDInformation& operator=(const EEDIDInformation&) = delete;

    // Drops every block and forgets every capability and verdict.
    void reset();
    // Block 0. A second block 0 starts the object afresh.
    void addEdid(const uint8_t* block);
    // One extension block; false when it is no CEA-861 block of revision 3
    // or later, or its data block offset lies outside it: such a block is
    // logged, dropped and changes nothing.
    bool addExtension(const uint8_t* block);
    // Block 0 and as many extension blocks as it announces were accepted.
    bool isParsed() const;

    int getVersion() const;          // 0 without block 0
    int getRevision() const;
    int getNumExtensions() const;    // as block 0 announces

    bool hasCECSourceAddress() const { return mHasCECSourceAddress; }
    // The physical address A.B.C.D as two bytes, A.B high.
    uint16_t getCECSourceAddress() const { return mCECSourceAddress; }

    pavo_rendering::ExtendedVideoResolutionMask getSupportedVideoResolutions() const
    {
        return mResolutions;
    }
    uint32_t getSupportedAudioCodings() const { return mAudioCodings; }   // bit code-1
    bool supportsAC3() const { return (mAudioCodings & kAudioAC3) != 0; }
    bool supportsEAC3() const { return (mAudioCodings & kAudioEAC3) != 0; }
    bool supports4K() const;
    bool supportsResolution(pavo_rendering::ExtendedVideoResolution resolution) const
    {
        return (mResolutions & resolution) != 0;
    }
    // What the sink is said to support beyond what it declares (the HDMI
    // output's overrides): bits are only ever added.
    void addSupportedVideoResolutions(pavo_rendering::ExtendedVideoResolutionMask resolutions)
    {
        mResolutions |= resolutions;
    }
    void addSupportedAudioCodings(uint32_t codings) { mAudioCodings |= codings; }

    // Pixel encodings and colorimetry.
    bool supportsYCbCr444() const { return mYCbCr444; }
    bool supportsYCbCr422() const { return mYCbCr422; }
    bool supportsYCbCr420() const { return mYCbCr420; }
    bool supportsBT2020RGB() const { return mBT2020RGB; }
    bool supportsBT2020YCC() const { return mBT2020YCC; }
    bool supportsBT2020cYCC() const { return mBT2020cYCC; }
    bool supportsxvYCC709() const { return mXvYCC709; }
    bool supportsxvYCC601() const { return mXvYCC601; }
    // Transfer functions of the HDR static metadata block.
    bool supportsTraditionalSDR() const { return mEotfSDR; }
    bool supportsTraditionalHDR() const { return mEotfHDR; }
    bool supportsSMPTE2084() const { return mEotfSMPTE2084; }
    bool supportsHLG() const { return mEotfHLG; }
    // Deep colour of the HDMI VSDB (RGB 4:4:4 and YCbCr 4:4:4) and of the
    // HDMI Forum VSDB (YCbCr 4:2:0).
    bool supportsDeepColor48() const { return mDeepColor48; }
    bool supportsDeepColor36() const { return mDeepColor36; }
    bool supportsDeepColor30() const { return mDeepColor30; }
    bool supportsDeepColorYCbCr444() const { return mDeepColorY444; }
    bool supportsDeepColor420_48() const { return mDeepColor420_48; }
    bool supportsDeepColor420_36() const { return mDeepColor420_36; }
    bool supportsDeepColor420_30() const { return mDeepColor420_30; }
    uint32_t getMaxTmdsClock() const { return mMaxTmdsClock; }                  // MHz; 0: none
    uint32_t getMaxTmdsCharacterRate() const { return mMaxTmdsCharacterRate; }  // MHz; 0: none
    // 3D: five two-digit entries, "00,00,00,00,00" when nothing was read.
    bool supports3D() const { return m3DSupported; }
    const std::string& get3DDescription() const { return m3DDescription; }
    bool hasLowVIC() const { return mLowVIC; }

    // Maker code << 16 | product code; 0 without block 0.
    uint32_t getDeviceId() const;
    std::string getMonitorName() const { return mMonitorName; }
    std::string getManufacturerId() const;   // "" without block 0

    bool hasNativeRVUSupport() const { return mNativeRVU; }
    bool hasNativeRVUSupportMaybe() const { return mNativeRVUMaybe; }

    std::string getJsonString() const;   // "" without block 0
    std::string getHash() const;         // 32 hex digits; "" on any failure
    bool dumpToFile(std::string path) const;

    // Decides whether the TV has its own RVU client and posts the verdict;
    // false when the test could not run (nothing posted then).
    bool doNativeRVUSupportTest();

    void logNativeRVUTestInfo() const;
    void logDebug() const;

    // Audio format bits (CEA-861 audio format code n is bit n-1).
    static constexpr uint32_t kAudioAC3 = 0x2;
    static constexpr uint32_t kAudioEAC3 = 0x200;
    // Where the list of one maker's RVU TV models is kept, under the assets.
    static constexpr const char* kVarnellModelsFile = "/rvutv/varnell_models.json";

private:
    struct ExtensionBlock {
        uint8_t bytes[kBlockSize];
    };

    void parseDetailedDescriptor(const uint8_t* descriptor);
    void parseDataBlock(const uint8_t* dataBlock, unsigned length);
    void parseVideoDescriptors(const uint8_t* descriptors, unsigned count, bool only420);
    void parseHdmiVendorSpecificDataBlock(const uint8_t* dataBlock, unsigned length);
    void parseHdmiForumVendorSpecificDataBlock(const uint8_t* dataBlock, unsigned length);
    static std::string parse3dStructExtension(unsigned structureAll);
    static std::string parse3dMaskExtension(const std::string& entry, unsigned mask);

    void doNorvikRvuTests();
    void doSonyRvuTests();
    void doVarnellRvuTests();

    void clearFields();

    std::unique_ptr<edid_block> mBase;                      // absent until addEdid
    std::vector<std::unique_ptr<ExtensionBlock>> mExtensions;   // accepted, in order

    bool mHasCECSourceAddress;
    uint16_t mCECSourceAddress;
    std::string mMonitorName;                   // up to 13 characters
    pavo_rendering::ExtendedVideoResolutionMask mResolutions;
    uint32_t mAudioCodings;
    bool mYCbCr444;
    bool mYCbCr422;
    bool mYCbCr420;
    bool mBT2020RGB;
    bool mBT2020YCC;
    bool mBT2020cYCC;
    bool mXvYCC709;
    bool mXvYCC601;
    bool mEotfSDR;
    bool mEotfHDR;
    bool mEotfSMPTE2084;
    bool mEotfHLG;
    bool m3DSupported;
    std::string m3DDescription;
    bool mLowVIC;
    bool mDeepColor48;
    bool mDeepColor36;
    bool mDeepColor30;
    bool mDeepColorY444;
    bool mDeepColor420_48;
    bool mDeepColor420_36;
    bool mDeepColor420_30;
    uint32_t mMaxTmdsClock;
    uint32_t mMaxTmdsCharacterRate;
    bool mNativeRVU;
    bool mNativeRVUMaybe;
};

} // namespace DirectCDI
