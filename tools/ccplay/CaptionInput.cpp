#include "CaptionInput.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ccplay {

namespace {

constexpr unsigned kValidField1 = 0x04;
// Lines longer than this are no caption file's.
constexpr size_t kMaxLine = 1 << 16;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool hexBytes(const std::string& digits, std::vector<uint8_t>& bytes)
{
    if (digits.size() % 2)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = hexValue(digits[i]), low = hexValue(digits[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(uint8_t(high * 16 + low));
    }
    return true;
}

std::string lineNumber(size_t n)
{
    return "line " + std::to_string(n);
}

// "HH:MM:SS:FF" or "HH:MM:SS;FF" (the frame count read at 30 a second).
bool timecode(const std::string& text, uint64_t& ms)
{
    unsigned h, m, s, f;
    char sep1, sep2, sep3;
    int used = 0;
    if (sscanf(text.c_str(), "%2u%c%2u%c%2u%c%2u%n", &h, &sep1, &m, &sep2, &s, &sep3, &f, &used) != 7 ||
        size_t(used) != text.size() || sep1 != ':' || sep2 != ':' || (sep3 != ':' && sep3 != ';') ||
        m > 59 || s > 59 || f > 29)
        return false;
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c)) && c != ':' && c != ';')
            return false;
    ms = ((uint64_t(h) * 60 + m) * 60 + s) * 1000 + (uint64_t(f) * 1000 + 15) / 30;
    return true;
}

bool readLines(const std::string& file, std::vector<std::string>& lines, std::string& why)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        why = "cannot read " + file;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > kMaxLine) {
            why = lineNumber(lines.size() + 1) + " is too long";
            return false;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return true;
}

} // namespace

uint64_t frameTimeMs(uint64_t n)
{
    return (n * 1001 + 15) / 30;
}

bool readScc(const std::string& file, std::vector<CaptionUnit>& units, std::string& why)
{
    std::vector<std::string> lines;
    if (!readLines(file, lines, why))
        return false;
    size_t n = 0;
    while (n < lines.size() && lines[n].find_first_not_of(" \t") == std::string::npos)
        ++n;
    if (n == lines.size() || lines[n] != "Scenarist_SCC V1.0") {
        why = "not a Scenarist SCC file (no \"Scenarist_SCC V1.0\")";
        return false;
    }
    uint64_t nextPicture = 0;   // in 29.97 Hz pictures from the start
    for (++n; n < lines.size(); ++n) {
        std::istringstream words(lines[n]);
        std::string stamp;
        if (!(words >> stamp))
            continue;
        CaptionUnit unit;
        if (!timecode(stamp, unit.stampMs)) {
            why = lineNumber(n + 1) + ": \"" + stamp + "\" is no timecode";
            return false;
        }
        // The first picture at or after the timecode, unless the pairs before
        // still take it.
        uint64_t picture = unit.stampMs * 30 / 1001;
        while (frameTimeMs(picture) < unit.stampMs)
            ++picture;
        picture = std::max(picture, nextPicture);
        for (std::string word; words >> word;) {
            std::vector<uint8_t> bytes;
            if (word.size() != 4 || !hexBytes(word, bytes)) {
                why = lineNumber(n + 1) + ": \"" + word + "\" is no pair of hex bytes";
                return false;
            }
            CaptionFrame frame;
            memset(&frame.record, 0, sizeof frame.record);
            frame.timeMs = frameTimeMs(picture++);
            frame.record.Cc608Count = 1;
            frame.record.Cc608Type[0] = kValidField1;
            frame.record.Cc608Data1[0] = bytes[0];
            frame.record.Cc608Data2[0] = bytes[1];
            unit.frames.push_back(frame);
        }
        nextPicture = picture;
        units.push_back(unit);
    }
    return true;
}

bool readCCData(const std::string& file, std::vector<CaptionUnit>& units, std::string& why)
{
    std::vector<std::string> lines;
    if (!readLines(file, lines, why))
        return false;
    for (size_t n = 0; n < lines.size(); ++n) {
        std::string digits;
        for (char c : lines[n]) {
            if (c == '#')
                break;
            if (c != ' ' && c != '\t')
                digits += c;
        }
        std::vector<uint8_t> bytes;
        if (digits.size() % 6 || !hexBytes(digits, bytes) || bytes.size() / 3 > pavo_rendering::CCData::kMax608) {
            why = lineNumber(n + 1) + ": not up to 32 triplets of six hex digits";
            return false;
        }
        CaptionFrame frame;
        memset(&frame.record, 0, sizeof frame.record);
        frame.timeMs = frameTimeMs(n);
        frame.record.Cc608Count = uint8_t(bytes.size() / 3);
        for (size_t i = 0; i < bytes.size() / 3; ++i) {
            frame.record.Cc608Type[i] = bytes[3 * i];
            frame.record.Cc608Data1[i] = bytes[3 * i + 1];
            frame.record.Cc608Data2[i] = bytes[3 * i + 2];
        }
        units.push_back(CaptionUnit{frame.timeMs, {frame}});
    }
    return true;
}

uint8_t RandomPairs::byte(bool control)
{
    uint8_t b;
    const uint32_t kind = mRandom() % 16;
    if (control && kind < 8)
        b = uint8_t(0x10 + mRandom() % 16);   // control codes, PACs, specials
    else if (control && kind < 10)
        b = uint8_t(1 + mRandom() % 15);      // XDS
    else if (kind < 14)
        b = uint8_t(0x20 + mRandom() % 0x60);
    else
        b = uint8_t(mRandom() % 0x80);
    // Mostly with the right parity bit, sometimes not.
    const bool odd = __builtin_parity(b);
    if (mRandom() % 32 == 0)
        return odd ? uint8_t(b | 0x80) : b;
    return odd ? b : uint8_t(b | 0x80);
}

bool RandomPairs::next(CaptionUnit& unit)
{
    if (mLeft == 0)
        return false;
    unit.frames.clear();
    while (mLeft > 0 && unit.frames.size() < kPicturesPerUnit) {
        CaptionFrame frame;
        memset(&frame.record, 0, sizeof frame.record);
        frame.timeMs = frameTimeMs(mFrame++);
        // Now and then a record that claims more than it can hold.
        const unsigned count = mRandom() % 64 == 0 ? mRandom() % 256 : mRandom() % 5;
        const unsigned held = std::min<unsigned>(count, pavo_rendering::CCData::kMax608);
        frame.record.Cc608Count = uint8_t(count);
        for (unsigned i = 0; i < held; ++i) {
            // Mostly valid pairs of either field, some of the CEA-708 kinds,
            // a few with any caption-info byte at all.
            const uint32_t info = mRandom() % 16;
            frame.record.Cc608Type[i] =
                info == 0 ? uint8_t(mRandom()) : uint8_t(0x04 | (info < 3 ? 2 + info % 2 : info % 2));
            frame.record.Cc608Data1[i] = byte(true);
            frame.record.Cc608Data2[i] = byte(false);
        }
        mLeft -= std::min<uint64_t>(mLeft, std::max(held, 1u));
        unit.frames.push_back(frame);
    }
    unit.stampMs = unit.frames.front().timeMs;
    return true;
}

} // namespace ccplay
