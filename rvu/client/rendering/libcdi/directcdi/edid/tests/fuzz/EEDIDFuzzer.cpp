// Fuzz entry for the E-EDID parser: the input is what a sink would hand
// over, read three ways:
// - block by block, as the HDMI output feeds the blocks it read;
// - as a whole image, checksums as they are (mostly refused);
// - as a whole image with every block's checksum made right, so that the
//   mutations reach the data blocks.
// Each block lives in a buffer of exactly its size, so a read past a block
// is caught by the address sanitizer. Every report the object gives is then
// asked for and checked.

#include "directcdi/edid/EEDIDImage.h"
#include "directcdi/edid/EEDIDInformation.h"

#include "StatusManager.h"
#include "kz/BoxPath.h"
#include "kz/Log.h"
#include "pavotest/TempBoxRoot.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using DirectCDI::EEDIDInformation;
constexpr size_t kBlock = EEDIDInformation::kBlockSize;
// The HDMI output reads at most the 255 blocks a base block can announce;
// a few are enough to reach every path.
constexpr size_t kMaxBlocks = 8;

void check(bool condition)
{
    if (!condition)
        abort();
}

void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Statuses to the stub: no broker is waited for.
    StatusManager::getInstance(true);
    logging_set_file(nullptr);
    logging_set_level("rvu/client/rendering/libcdi/directcdi/edid", 7);
    // A box of our own with the maker list, so that its lookups run too.
    static const pavo_test::TempBoxRoot box("edidfuzz");
    if (!box.path().empty()) {
        std::filesystem::create_directories(box.path() + "/opt/pavo/share/rvutv");
        std::ofstream(box.path() + "/opt/pavo/share/rvutv/varnell_models.json")
            << R"({"rvu": ["0x0101", "0x4412"], "maybe": ["0x5501"]})";
    }
}

std::unique_ptr<uint8_t[]> exactCopy(const uint8_t* data, size_t size)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size)
        memcpy(copy.get(), data, size);
    return copy;
}

void askEverything(EEDIDInformation& edid)
{
    const std::string json = edid.getJsonString();
    check(json.empty() || (json.compare(0, 2, "{\n") == 0 && json.compare(json.size() - 2, 2, "}\n") == 0));
    const std::string hash = edid.getHash();
    check(hash.empty() || hash.size() == 32);
    check(hash.empty() == json.empty());
    check(edid.get3DDescription().size() == 14);
    check(edid.getMonitorName().size() <= 13);
    check((edid.getSupportedVideoResolutions() & ~0x1C1Fu) == 0);
    check((edid.getSupportedAudioCodings() & ~0x3FFFu) == 0);
    check(!edid.isParsed() || !json.empty());
    edid.logDebug();
    edid.doNativeRVUSupportTest();
    check(!edid.hasNativeRVUSupportMaybe() || edid.hasNativeRVUSupport());
    check(edid.dumpToFile("/dev/null") == !json.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setUp();
    const size_t blocks = size / kBlock < kMaxBlocks ? size / kBlock : kMaxBlocks;

    EEDIDInformation edid;
    for (size_t i = 0; i < blocks; ++i) {
        std::unique_ptr<uint8_t[]> block = exactCopy(data + i * kBlock, kBlock);
        if (i == 0)
            edid.addEdid(block.get());
        else
            edid.addExtension(block.get());
    }
    askEverything(edid);

    std::unique_ptr<uint8_t[]> image = exactCopy(data, size);
    if (DirectCDI::parseEEDIDImage(edid, image.get(), size))
        check(edid.getVersion() != 0);
    else
        check(edid.getVersion() == 0 && edid.getJsonString().empty());
    askEverything(edid);

    for (size_t i = 0; i < size / kBlock; ++i) {
        unsigned sum = 0;
        for (size_t j = 0; j < kBlock - 1; ++j)
            sum += image[i * kBlock + j];
        image[i * kBlock + kBlock - 1] = static_cast<uint8_t>(-sum & 0xFF);
    }
    DirectCDI::parseEEDIDImage(edid, image.get(), size);
    askEverything(edid);
    return 0;
}
