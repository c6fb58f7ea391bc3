#pragma once

#include "kz/BoxPath.h"
#include "kz/Log.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace edidtest {

using Bytes = std::vector<uint8_t>;
constexpr size_t kBlock = 128;

inline Bytes readFixture(const std::string& name)
{
    std::ifstream in(std::string(EDID_TEST_DATA) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string fixturePath(const std::string& name)
{
    return std::string(EDID_TEST_DATA) + "/" + name;
}

// Makes the last byte of the 128-byte block at `offset` its checksum.
inline void fixChecksum(Bytes& image, size_t offset = 0)
{
    unsigned sum = 0;
    for (size_t i = offset; i < offset + kBlock - 1; ++i)
        sum += image[i];
    image[offset + kBlock - 1] = static_cast<uint8_t>(-sum & 0xFF);
}

// A plain base block: E-EDID 1.3 of the maker code, with the product code
// bytes 10 and 11, the serial number bytes 12 to 15, the year and, when
// given, a display-name descriptor holding the 13 name bytes as they are.
struct Base {
    uint16_t maker = 0x6235;                 // "XQU"
    uint8_t product[2] = {0x01, 0x56};
    uint8_t serial[4] = {0x0D, 0x0C, 0x0B, 0x0A};
    int year = 2019;
    int week = 33;
    std::string name13;                      // empty: no name descriptor
    int extensions = 0;

    Bytes build() const
    {
        Bytes b(kBlock, 0);
        const uint8_t header[] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        std::copy(std::begin(header), std::end(header), b.begin());
        b[8] = static_cast<uint8_t>(maker >> 8);
        b[9] = static_cast<uint8_t>(maker);
        b[10] = product[0];
        b[11] = product[1];
        std::copy(std::begin(serial), std::end(serial), b.begin() + 12);
        b[16] = static_cast<uint8_t>(week);
        b[17] = static_cast<uint8_t>(year - 1990);
        b[18] = 1;
        b[19] = 3;
        b[20] = 0x80;
        // Descriptor 1 stays a dummy (tag 0x10); the name goes in descriptor 2.
        b[54 + 3] = 0x10;
        if (!name13.empty()) {
            b[72 + 3] = 0xFC;
            for (size_t i = 0; i < 13; ++i)
                b[72 + 5 + i] = i < name13.size() ? static_cast<uint8_t>(name13[i]) : 0x20;
        }
        b[126] = static_cast<uint8_t>(extensions);
        fixChecksum(b);
        return b;
    }
};

// One data block: its header from tag and payload length, then the payload.
inline Bytes dataBlock(unsigned tag, std::initializer_list<uint8_t> payload)
{
    Bytes b;
    b.push_back(static_cast<uint8_t>(tag << 5 | payload.size()));
    b.insert(b.end(), payload);
    return b;
}

// A CEA-861 extension block (tag 2, revision 3) with these data blocks; the
// data block offset follows them unless forced.
inline Bytes ceaBlock(std::initializer_list<Bytes> blocks, uint8_t flags = 0x00, int offset = -1,
                      uint8_t revision = 3, uint8_t tag = 2)
{
    Bytes b = {tag, revision, 0, flags};
    for (const Bytes& block : blocks)
        b.insert(b.end(), block.begin(), block.end());
    b[2] = static_cast<uint8_t>(offset >= 0 ? offset : static_cast<int>(b.size()));
    b.resize(kBlock, 0);
    fixChecksum(b);
    return b;
}

inline Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Short audio descriptors: two-channel LPCM, AC-3, E-AC-3.
inline const Bytes kLPCM = {0x09, 0x07, 0x07};
inline const Bytes kAC3 = {0x15, 0x07, 80};
inline const Bytes kEAC3 = {0x57, 0x07, 0x01};

// An HDMI sink declaring these video codes and audio descriptors.
inline Bytes hdmiSink(const Bytes& vics, const Bytes& audio = kLPCM)
{
    auto block = [](unsigned tag, const Bytes& payload) {
        Bytes b{static_cast<uint8_t>(tag << 5 | payload.size())};
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    };
    Base base;
    base.extensions = 1;
    return join({base.build(),
                 ceaBlock({block(2, vics), block(1, audio), dataBlock(3, {0x03, 0x0C, 0x00, 0x10, 0x00, 0x00, 33})})});
}

// A fresh box root for one test, removed afterwards; also collects the log.
class TempBox
{
public:
    TempBox()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pavoedid.XXXXXX").string();
        if (mkdtemp(pattern.data()))
            mRoot = pattern;
        Tolvane::setBoxRoot(mRoot);
        logging_set_sink(&TempBox::collect, this);
    }

    ~TempBox()
    {
        logging_set_sink(nullptr, nullptr);
        Tolvane::setBoxRoot("");
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
    }

    const std::string& root() const { return mRoot; }

    void write(const std::string& boxPath, const std::string& text) const
    {
        const std::filesystem::path path = mRoot + boxPath;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    struct Line {
        int level;
        std::string message;
    };
    std::vector<Line> log;

    bool logged(int level, const std::string& message) const
    {
        for (const Line& l : log)
            if (l.level == level && l.message == message)
                return true;
        return false;
    }
    int count(const std::string& message) const
    {
        int n = 0;
        for (const Line& l : log)
            n += l.message == message;
        return n;
    }
    bool loggedError() const
    {
        for (const Line& l : log)
            if (l.level <= 1)
                return true;
        return false;
    }

private:
    static void collect(int level, const char*, const char*, int, const char* message, void* self)
    {
        static_cast<TempBox*>(self)->log.push_back({level, message});
    }

    std::string mRoot;
};

} // namespace edidtest
