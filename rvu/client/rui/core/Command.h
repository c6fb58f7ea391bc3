#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "RUIMessageType.h"

namespace pavo_rui {

// One command frame in memory: a tag name and its attributes in wire order.
// Keys are matched exactly (letter case counts) and are unique: setting a
// key that exists replaces its value where it stands.
//
// Threads: no lock; one thread at a time (the frame is handed on, not shared).
class Command : public RUIMessageType
{
public:
    typedef std::pair<std::string, std::string> Attribute;

    Command() {}
    explicit Command(const std::string& name) : mName(name) {}

    const std::string& getName() const { return mName; }
    void setName(const std::string& name) { mName = name; }

    // The value, or the empty text when the key is absent: an absent key and
    // an empty value read the same.
    std::string getAttribute(const std::string& key) const;
    void setAttribute(const std::string& key, const std::string& value);
    // The pair at `index`, or null past the end.
    const Attribute* getAttributeAt(size_t index) const;
    size_t getAttributeCount() const { return mAttributes.size(); }

    // "commandToken" read as an unsigned decimal ("%u": leading blanks
    // skipped, digits up to the first other character); -1 when absent or
    // not starting with a number.
    long long getToken() const;
    // The token as the number it reads as ("6abc" gives "6"), as answers
    // carry it: the server's own text is never copied back. Empty when there
    // is none.
    std::string getTokenText() const;

private:
    // Past this many attributes keys are found through an index: a frame
    // of a hundred thousand attributes must not cost a search per attribute.
    static constexpr size_t kIndexFrom = 16;

    // The position of a key, or npos.
    size_t find(const std::string& key) const;

    std::string mName;
    std::vector<Attribute> mAttributes;   // grows as needed: many wait queued
    std::unordered_map<std::string, size_t> mIndex;   // empty below kIndexFrom
};

} // namespace pavo_rui
