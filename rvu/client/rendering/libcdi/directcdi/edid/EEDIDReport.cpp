// What EEDIDInformation tells about the sink: its hash, the JSON summary, the
// dump of the raw blocks and the diagnostic log lines.
#include "directcdi/edid/EEDIDInformation.h"

#include "kz/ErrCode.h"
#include "kz/File.h"
#include "kz/Log.h"

#include <tomcrypt.h>

#include <cstdarg>
#include <cstdio>

KZ_LOG_MODULE()

namespace DirectCDI {

using namespace pavo_rendering;

namespace {

// Entry i names bit i of mResolutions, which is how getJsonString pairs them, so the order must
// follow the bit values of ExtendedVideoResolution. A set bit beyond the last entry still shows in
// the printed mask but gets no label.
const char* const kResolutionLabels[] = {
    "480i/30", "480p/60", "720p/60", "1080i/30", "1080p/24/60", "576i/25", "576p/50",
    "720p/50", "1080i/25", "1080p/25", "2160p/25/50", "2160p/24/30", "2160p/60", "4320p/60",
};

// The attribute lets the compiler check the arguments against the format string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* fmt, ...)
{
    // Longer results are cut to 255 characters, so text of open length, such as the resolution
    // list, is joined with + instead of passing through here.
    char text[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// A maker code of 28 in any letter gives '\', which would end a JSON string
// escape early; nothing else the letters can be needs escaping.
std::string jsonEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

// Hashes the raw blocks, not the decoded fields: resolutions or codings added by the HDMI output
// do not change the result, and a refused extension is not part of it.
std::string EEDIDInformation::getHash() const
{
    if (!mBase) {
        KZ_LOG(2, "EDID is NULL, nothing to hash");
        return std::string();
    }
    KZ_LOG(2, "Starting hash");
    hash_state state;
    if (md5_init(&state) != CRYPT_OK) {
        KZ_LOG(0, "Error initializing md5 hash");
        return std::string();
    }
    KZ_LOG(2, "Process hash");
    if (md5_process(&state, mBase->data(), kBlockSize) != CRYPT_OK) {
        KZ_LOG(0, "Error processing EDID into md5 hash");
        return std::string();
    }
    // Feeding the blocks one after another gives the same digest as hashing them in one piece, so
    // the hash equals the MD5 of a file written by dumpToFile. The order of mExtensions matters
    // for that.
    for (const std::unique_ptr<ExtensionBlock>& block : mExtensions) {
        if (md5_process(&state, block->bytes, kBlockSize) != CRYPT_OK) {
            KZ_LOG(0, "Error processing EEDID Block into md5 hash");
            return std::string();
        }
    }
    KZ_LOG(2, "Process hash done");
    KZ_LOG(2, "Finish hash");
    unsigned char digest[16];
    if (md5_done(&state, digest) != CRYPT_OK) {
        KZ_LOG(0, "Error completing md5 hash");
        return std::string();
    }
    std::string hash;
    // Two digits for each of the 16 bytes make 32; without the padding a byte such as 0x0a would
    // shorten the string.
    for (unsigned char byte : digest)
        hash += format("%02x", byte);
    KZ_LOG(5, "HDMI encoded md5 hash is [%s]", hash.c_str());
    return hash;
}

// Builds the text by hand, so commas and quotes are kept right here. The resolutions and the 4K
// entry include what addSupportedVideoResolutions added, not just what the sink declares.
std::string EEDIDInformation::getJsonString() const
{
    if (!mBase)
        return std::string();
    const unsigned maker = mBase->getManufacturerCode();
    const unsigned product = mBase->getProductCode();

    std::string resolutions;
    for (unsigned i = 0; i < sizeof kResolutionLabels / sizeof kResolutionLabels[0]; ++i) {
        const unsigned bit = 1u << i;
        if (!(mResolutions & bit))
            continue;
        if (!resolutions.empty())
            resolutions += ',';
        // A mask of 0x0005 gives "0x0001:480i/30,0x0004:720p/60".
        resolutions += format("0x%04X:%s", bit, kResolutionLabels[i]);
    }

    std::string json = "{\n";
    json += format("\"EDID version\":\"%d.%d\",\n", getVersion(), getRevision());
    json += format("\"Manufacturer code\": \"%u [%04X]\",\n", maker, maker);
    // The maker's letters come from the sink and are the one text here that needs escaping; the
    // other values are numbers or fixed labels.
    json += "\"Manufacturer ID\": \"[" + jsonEscaped(mBase->getManufacturerId()) + "]\",\n";
    json += format("\"Product code\": \"%u [%04X]\",\n", product, product);
    json += format("\"Manufactured date (year, week)\": \"%04d, %d\",\n",
                   mBase->getManufacturedYear(), mBase->getManufacturedWeek());
    // Reads "no" after a reset until mNativeRVU is raised; a mere maybe is not told apart from a
    // no.
    json += format("\"Is RVU TV\": \"%s\",\n", mNativeRVU ? "yes" : "no");
    json += format("\"4K\": \"%s\",\n", supports4K() ? "Y" : "N");
    json += format("\"Resolutions Mask\": \"%04X\",\n", mResolutions);
    // The last entry has no comma after it, as JSON forbids one there; an entry added behind it
    // must bring the comma along.
    json += "\"Supported Resolutions\":\"" + resolutions + "\"\n";
    json += "}\n";
    KZ_LOG(6, "returning JSON string: [[%s]]", json.c_str());
    return json;
}

// Writes block 0 and then the accepted extensions with nothing in between, the layout
// parseEEDIDImage reads. If an extension was refused, the file holds fewer blocks than block 0
// announces and parseEEDIDImage rejects it.
bool EEDIDInformation::dumpToFile(std::string path) const
{
    KZ_LOG(5, "Attempting to write complete EEDID to file [%s]", path.c_str());
    if (!mBase)
        return false;
    Tolvane::File file;
    // Truncating matters when the path already holds a longer dump, whose last blocks would
    // otherwise remain behind the new ones.
    const int opened = file.open(path, Tolvane::File::kWrite | Tolvane::File::kCreate |
                                           Tolvane::File::kTruncate);
    if (opened != 0) {
        KZ_LOG(0, "Error opening EEDID dump file: [%s]", Tolvane::getErrorString(opened));
        return false;
    }
    bool written = file.write(mBase->data(), kBlockSize) >= 0;
    // The first failed write ends the loop, so no later block lands behind a gap.
    for (size_t i = 0; written && i < mExtensions.size(); ++i)
        written = file.write(mExtensions[i]->bytes, kBlockSize) >= 0;
    if (!written) {
        KZ_LOG(0, "Error writing EDID to file");
        file.close();
        return false;
    }
    // An error reported by close fails the dump even when all writes went through.
    const int closed = file.close();
    if (closed != 0) {
        KZ_LOG(0, "Error closing EDID dump file: [%s]", Tolvane::getErrorString(closed));
        return false;
    }
    return true;
}

// addEdid calls this after its pass over the descriptors, so the monitor name is already set;
// logDebug calls it again for its own listing.
void EEDIDInformation::logNativeRVUTestInfo() const
{
    if (!mBase) {
        KZ_LOG(2, "EDID is NULL, nothing to log");
        return;
    }
    KZ_LOG(5, "EDID Version: %d.%d", getVersion(), getRevision());
    KZ_LOG(5, "Manufacturer: code [%04X],  id [%s]", mBase->getManufacturerCode(),
           mBase->getManufacturerId().c_str());
    KZ_LOG(5, "Year.week: %d.%d", mBase->getManufacturedYear(), mBase->getManufacturedWeek());
    KZ_LOG(5, "Product code: [%04X], Serial No: [%08X]", mBase->getProductCode(),
           mBase->getSerialNumber());
    KZ_LOG(5, "Monitor Name: [%s]", mMonitorName.c_str());
}

void EEDIDInformation::logDebug() const
{
    if (!mBase) {
        KZ_LOG(2, "EDID is NULL, nothing to log");
        return;
    }
    // The lines below are all logged at level 5, so the table and the depth choices are skipped
    // when that level is off.
    if (!KZ_LOG_ON(5))
        return;
    logNativeRVUTestInfo();

    struct Capability {
        bool held;
        const char* text;
    };
    const Capability capabilities[] = {
        {mYCbCr444, "YCbCr 4:4:4 supported"},
        {mYCbCr422, "YCbCr 4:2:2 supported"},
        {mYCbCr420, "YCbCr 4:2:0 supported"},
        {supportsAC3(), "AC3 passthrough supported"},
        {supportsEAC3(), "EAC3 passthrough supported"},
        {mBT2020RGB, "BT2020 RGB Colorimetry supported"},
        {mBT2020YCC, "BT2020 YCC Colorimetry supported"},
        {mBT2020cYCC, "BT2020 cYCC Colorimetry supported"},
        {mXvYCC709, "xvYCC709 Colorimetry supported"},
        {mXvYCC601, "xvYCC601 Colorimetry supported"},
        {mEotfSDR, "Traditional SDR EOTF supported"},
        {mEotfHDR, "Traditional HDR EOTF supported"},
        {mEotfSMPTE2084, "SMPTE ST 2084 EOTF supported"},
        {mEotfHLG, "HLG EOTF supported"},
        {mDeepColor48, "HDMI VSDB 48-bit deep colour supported"},
        {mDeepColor36, "HDMI VSDB 36-bit deep colour supported"},
        {mDeepColor30, "HDMI VSDB 30-bit deep colour supported"},
        {mDeepColorY444, "HDMI VSDB YCbCr 4:4:4 deep colour supported"},
        {mDeepColor420_48, "HF-VSDB 48-bit YCbCr 4:2:0 deep colour supported"},
        {mDeepColor420_36, "HF-VSDB 36-bit YCbCr 4:2:0 deep colour supported"},
        {mDeepColor420_30, "HF-VSDB 30-bit YCbCr 4:2:0 deep colour supported"},
        {m3DSupported, "3D supported"},
    };
    for (const Capability& c : capabilities)
        if (c.held)
            KZ_LOG(5, "%s", c.text);
    KZ_LOG(5, "Supported resolutions: [0x%04X], audio codings: [0x%04X], 3D: [%s]", mResolutions,
           mAudioCodings, m3DDescription.c_str());
    KZ_LOG(5, "HDMI VSDB reported maximum TMDS Clock Rate: [%d]", static_cast<int>(mMaxTmdsClock));
    KZ_LOG(5, "HF-VSDB reported maximum TMDS Character Rate: [%d]",
           static_cast<int>(mMaxTmdsCharacterRate));

    // The deepest colour each format can carry within the sink's TMDS limits.
    struct Depth {
        bool flag;
        // In MHz, like the two TMDS limits it is compared with.
        unsigned needed;
        const char* bits;
    };
    // Logs the first row whose flag is set and whose rate is reached, then stops, so the tables
    // must run from the deepest colour down. If no row fits, nothing is logged.
    auto best = [](const char* format, const Depth* depths, size_t count, unsigned rate,
                   const char* rateName) {
        for (size_t i = 0; i < count; ++i) {
            if (depths[i].flag && rate >= depths[i].needed) {
                KZ_LOG(5, "%s: %s supported (%s %u >= %u)", format, depths[i].bits, rateName, rate,
                       depths[i].needed);
                return;
            }
        }
    };
    // A sink without an HDMI Forum block has a character rate of 0; taking the larger value lets
    // the HDMI block's clock count for the formats that fit within it.
    const unsigned either = mMaxTmdsClock > mMaxTmdsCharacterRate ? mMaxTmdsClock
                                                                   : mMaxTmdsCharacterRate;
    if (supports4K()) {
        // The 24-bit rate of 594 grows with the depth: 594 * 48 / 24 = 1188, * 36 / 24 = 891, * 30
        // / 24 = 742.5, cut to 742. A limit of 600 thus ends at 24-bit even with all deep colour
        // flags set.
        const Depth rgb[] = {{mDeepColor48, 1188, "48-bit"},
                             {mDeepColor36, 891, "36-bit"},
                             {mDeepColor30, 742, "30-bit"},
                             {true, 594, "24-bit"}};
        best("2160p60 RGB 4:4:4", rgb, 4, mMaxTmdsCharacterRate, "TMDS character rate");
        // YCbCr 4:2:0 needs half the RGB rate, 297 at 24-bit, which gives 594, 445 and 371 with
        // fractions cut.
        const Depth deep420[] = {{mDeepColor420_48, 594, "48-bit"},
                                 {mDeepColor420_36, 445, "36-bit"},
                                 {mDeepColor420_30, 371, "30-bit"}};
        // Repeats the conditions of deep420, because best does not report whether a row fitted.
        // Both must change together, or the 2160p60 4:2:0 line could go missing.
        const bool deep = (mDeepColor420_48 && mMaxTmdsCharacterRate >= 594) ||
                          (mDeepColor420_36 && mMaxTmdsCharacterRate >= 445) ||
                          (mDeepColor420_30 && mMaxTmdsCharacterRate >= 371);
        if (deep) {
            best("2160p60 YCbCr 4:2:0", deep420, 3, mMaxTmdsCharacterRate, "TMDS character rate");
        } else {
            const Depth plain420[] = {{true, 297, "24-bit"}};
            // Plain 24-bit may rest on either limit: a clock of 300 is enough without any HDMI
            // Forum block.
            best("2160p60 YCbCr 4:2:0", plain420, 1, either, "TMDS rate");
        }
    }
    // Scaled from 148.5 MHz and cut to whole numbers. With a limit of 225 and the 36-bit flag set,
    // 225 >= 222 picks 36-bit, while 48-bit would need 297.
    const Depth hd[] = {{mDeepColor48, 297, "48-bit"},
                        {mDeepColor36, 222, "36-bit"},
                        {mDeepColor30, 185, "30-bit"},
                        {true, 148, "24-bit"}};
    best("1080p60 RGB 4:4:4", hd, 4, either, "TMDS rate");
}

} // namespace DirectCDI
