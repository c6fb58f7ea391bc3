// Fuzz entry for the time-seek answer header: a TimeSeekRange.dlna.org value
// read as a range of normal play time. Whatever the text, a range that is
// read holds times that the text says, in milliseconds that fit 32 bits: a
// part in the plain forms (seconds, or hours and minutes, each a run of
// digits, with at most three digits of fraction) reads as exactly its value,
// and one whose value passes 4294967295 ms is refused, not wrapped.

#include "NptTime.h"

#include "kz/Log.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

// The milliseconds of a plain time (with or without "npt="): false when the
// text is not of a plain form.
bool plainValue(std::string text, uint64_t& ms)
{
    if (text.compare(0, 4, "npt=") == 0)
        text.erase(0, 4);
    std::vector<std::string> fields(1);
    std::string fraction;
    bool inFraction = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            (inFraction ? fraction : fields.back()) += c;
        } else if (c == ':' && !inFraction && fields.size() < 3) {
            fields.emplace_back();
        } else if (c == '.' && !inFraction) {
            inFraction = true;
        } else {
            return false;
        }
    }
    for (const std::string& field : fields) {
        if (field.empty() || field.size() > 12)
            return false;
    }
    if (fields.size() == 2 && inFraction)
        return false;   // "1:30.5": a fraction only after the seconds
    if ((inFraction && fraction.empty()) || fraction.size() > 3)
        return false;
    uint64_t weights[3] = {1000, 0, 0};
    if (fields.size() == 2) {
        weights[0] = 3600000;
        weights[1] = 60000;
    } else if (fields.size() == 3) {
        weights[0] = 3600000;
        weights[1] = 60000;
        weights[2] = 1000;
    }
    ms = 0;
    for (size_t i = 0; i < fields.size(); ++i)
        ms += std::stoull(fields[i]) * weights[i];
    uint64_t scale = 100;
    for (char c : fraction) {
        ms += static_cast<uint64_t>(c - '0') * scale;
        scale /= 10;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (logging_set_file(nullptr), logging_set_level("all", -1) >= 0);
    (void)quiet;
    if (size > 4096)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);

    uint32_t start = 1, end = 1;
    const int parts = pavo_streaming::NptTime::getTimeRange(text, start, end);
    check(parts >= 0);
    if (parts == 0)
        return 0;

    // The parts as the reader splits them: at '-', empty ones skipped.
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text + "-") {
        if (c != '-') {
            piece += c;
        } else if (!piece.empty()) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    check(!pieces.empty());
    uint64_t value = 0;
    if (plainValue(pieces[0], value))
        check(value == start);
    if (parts >= 2 && pieces.size() >= 2) {
        const std::string second = pieces[1].substr(0, pieces[1].find('/'));
        if (!second.empty() && plainValue(second, value))
            check(value == end);
    }

    // A time read back from its own text is the same time.
    std::string again;
    pavo_streaming::NptTime::getTimeString(start, again);
    uint32_t reread = 0;
    check(pavo_streaming::NptTime::getMilliseconds(again, reread) && reread == start);
    return 0;
}
