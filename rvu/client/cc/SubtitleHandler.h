#pragma once

#include "kz/Mutex.h"

#include <map>
#include <string>

namespace pavo_cc {

// The subtitle kinds the box knows for each subtitle language, shared by the
// caption subsystem and the local UI's language notices. Read and change the
// table only under subtitleMutex.
class subtitleHandler
{
public:
    enum SubtitleKind {
        kNone = 0,   // none, or unavailable
        kSBTVD = 1,
        kSUB608 = 2,
        kSUB708 = 3,
        kDVB = 4,
        kCC608 = 9,
        kCC708 = 10,
    };

    // Subtitle-language id to kind; an id not in the table reads as kNone
    // (operator[] inserts it so).
    static std::map<std::string, int> subtitleLanguageTypePair;
    static Tolvane::Mutex subtitleMutex;
};

} // namespace pavo_cc
