#pragma once

#include <string>
#include <utility>

#include "kz/Map.h"

namespace pavo_common {

// A string library: text by string key, in the order of its file. Keys are
// matched byte for byte; a key that occurs twice is kept twice and lookups
// find the first.
typedef Tolvane::map<std::string, std::string> StringTable;

// Reads one string file into a table. Each returns an empty table when the
// file cannot be used.
typedef StringTable (*StringFileParser)(const std::string& path);

// Readers of the two forms of string file, and the text helpers they use.
//
// XML form: a root "strings" holding "string" elements; the attribute "name"
// is the key, the element's text the text, white space kept as written and
// each backslash-n turned into a line feed.
// Text form: "key::text # comment" per line; the key is taken as written,
// the text is cut at the first "#" and stripped of blanks, tabs and line
// feeds at both ends.
//
// Threads: any. A load switches TinyXML's process-wide white-space
// condensing off for its duration; string loads wait for each other.
class StringParser
{
public:
    static StringTable getStringsFromXML(const std::string& path);
    static StringTable getStringsFromTxt(const std::string& path);

    // (before, after) the first separator; two empty strings without one.
    static std::pair<std::string, std::string> splitString(const std::string& s,
                                                           const std::string& separator);
    // `s` up to the first mark.
    static std::string removeComment(const std::string& s, const std::string& mark);
    // `s` without blanks, tabs and line feeds at both ends.
    static std::string stripWhiteSpace(const std::string& s);
    // Every backslash-n pair becomes a line feed.
    static void filterString(std::string& s);
    // Every `from` becomes `to`; the scan goes on after each replacement.
    static void swapValues(std::string& s, const std::string& from, const std::string& to);

    StringParser() = delete;
};

} // namespace pavo_common
