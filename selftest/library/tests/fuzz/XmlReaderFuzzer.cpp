// Fuzz entry for the XML reader: whatever a document holds, opening it and
// walking it with every move and getter stays within the text and ends.

#include "library/xml.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The reader takes a C string, so the copy supplies the closing null, and input holding a null
    // byte is read only up to it.
    const std::string text(reinterpret_cast<const char*>(data), size);
    XML_Doc* doc = nullptr;
    if (XML_OpenData(text.c_str(), &doc) != 0) {
        check(doc == nullptr);
        return 0;
    }
    // The last name keeps its apostrophes, so that searches build <'a'> and can meet tags whose
    // names are quoted.
    static const char* const kNames[] = {"a", "b", "menu", "entry", "'a'"};
    char tag[XML_TAG_TEXT_SIZE];
    char value[16];
    // Five names and four moves share no factor, so each pairing comes up within 20 steps; the
    // fixed count ends a walk that would otherwise go round for good.
    for (int step = 0; step < 64; ++step) {
        const char* name = kNames[step % 5];
        u32 number = 0;
        u32 count = 0;
        u8 flag = 0;
        if (XML_GetTagDataStr(doc, name, step % 3, value, sizeof(value)) == 0)
            check(std::memchr(value, 0, sizeof(value)) != nullptr);
        XML_GetTagDataInt(doc, name, 0, &number);
        XML_GetTagDataBool(doc, name, &flag);
        XML_GetTagCount(doc, name, &count);
        u32 status;
        switch (step % 4) {
        case 0: status = XML_MoveToFirstChild(doc, tag); break;
        case 1: status = XML_MoveToNextSibling(doc, tag); break;
        case 2: status = XML_MoveToChild(doc, name, 0); break;
        default: status = XML_MoveToTag(doc, name, step % 2); break;
        }
        // A failed move climbs one level to get out of a dead end; at depth 0 there is no parent.
        if (status != 0 && XML_MoveToParent(doc) != 0)
            XML_MoveToTop(doc);
        check(doc->depth < XML_DEPTH_COUNT);
    }
    XML_Close(doc);
    return 0;
}
