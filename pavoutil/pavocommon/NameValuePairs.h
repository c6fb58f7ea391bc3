#pragma once

#include "kz/Vector.h"

#include <cstdint>
#include <string>

// A small ordered list of name/value pairs parsed from a text with a pair
// delimiter and a name/value delimiter, and the state files made of one.
//
// A piece that does not split into exactly a name and a value is dropped
// with a warning, so names and values are never empty and never hold a
// delimiter that was in force when the list was parsed. Names need not be
// unique: lookups find the first pair of a name. There is no escaping.
//
// State file: "NVP<path as given>" = <number of pairs>, then every pair, each
// followed by the pair delimiter ("NVP/data/x=2;a=1;b=2;"). A file whose
// header does not match its path or its pair count is damaged; reading
// deletes it. Saving replaces the file in one step, so a crash mid-save
// leaves the old file.
//
// Threads: one user at a time; no lock.
class NameValuePairs
{
public:
    NameValuePairs(const std::string& text, char pairDelimiter, char nameValueDelimiter,
                   bool trimSpaces);
    ~NameValuePairs();

    unsigned int size() const { return mNames.size(); }
    const std::string& getName(unsigned int index) const { return mNames[index]; }    // index < size()
    const std::string& getValue(unsigned int index) const { return mValues[index]; }  // index < size()

    // False, with index 0, when the name is absent.
    bool findName(const std::string& name, unsigned int& index) const;
    bool contains(const std::string& name) const;
    // False, with `value` untouched, when the name is absent; the numeric
    // forms also when the value does not start with a number that fits
    // (read as "%u" and "%d" read it: blanks and a sign allowed, "12abc" is 12).
    bool get(const std::string& name, std::string& value) const;
    bool get(const std::string& name, unsigned int& value) const;
    bool get(const std::string& name, int& value) const;

    // Throw a C string (const char*) "Name not found in NameValuePairs" when
    // the name is absent. getU32 reads the value as "%i" does (decimal, "0x"
    // hexadecimal, leading-"0" octal, a sign; what follows the number is
    // ignored) and throws "cannot convert string to uint32_t in
    // NameValuePairs::getU32" when no number stands at its start.
    const std::string& getStr(const char* name) const;
    uint32_t getU32(const char* name) const;

    // Every pair to the log at level 6.
    void dump(const char* label) const;

    // Failures are logged; the file at `path` is then as it was.
    void dumpToFile(const char* path, char pairDelimiter, char nameValueDelimiter) const;
    // The pairs of a state file without its header. Empty when the file is
    // missing, unreadable or damaged (a damaged file is deleted).
    static NameValuePairs readFromFile(const char* path, char pairDelimiter, char nameValueDelimiter);
    // Whether `list`, freshly parsed from the file at `path`, carries the
    // header for that path and the right count.
    static bool hasValidHeader(const NameValuePairs& list, const char* path);

    static constexpr const char* kHeaderPrefix = "NVP";

private:
    NameValuePairs();   // empty

    Tolvane::vector<std::string> mNames;
    Tolvane::vector<std::string> mValues;
};
