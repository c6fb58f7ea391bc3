// Fuzz entry for the menu document parser: whatever a document holds,
// opening it ends with a status, and an opened menu has its thirteen lines
// with every text ended within its field.

#include "menus/gui_text.h"
#include "menus/menu_doc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool condition)
{
    // Aborting makes the fuzzer keep the input that broke a rule, and unlike assert it still works
    // when NDEBUG is set.
    if (!condition)
        abort();
}

void onExecFirst(MENU_Entry*) {}

MENU_HandlerRow gRows[] = {{"onEnter", nullptr, 0, {}}, {"onExecFirst", onExecFirst, 0, {}}};
MENU_Record gRecord = {gRows, 2, nullptr, nullptr, nullptr};
std::string gText;
MENU_Document gDocument = {"GUI_MNU_Fuzz.xml", nullptr, &gRecord};

bool ended(const char* field, size_t size)
{
    // The search is bounded by the field size, so a field without a terminator gives false instead
    // of a read past its end.
    return std::memchr(field, 0, size) != nullptr;
}

} // namespace

extern "C" const MENU_Document* MENU_Catalogue(u32* count)
{
    *count = 1;
    return &gDocument;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool texts = GUI_TEXT_Init() == 0;
    (void)texts;
    gText.assign(reinterpret_cast<const char*>(data), size);
    // Set again for each input, because assign may move the string's storage and leave the old
    // pointer dangling.
    gDocument.text = gText.c_str();
    for (u32 language = 0; language < 2; ++language) {
        MENU_Menu menu;
        const u32 status = MENU_Open("GUI_MNU_Fuzz.xml", language, &menu);
        check(status == 0 || status == MENU_ERR_MALFORMED);
        if (status != 0) {
            check(menu.entries == nullptr || menu.entryCount == 0);
            // A failed open is closed too, so both outcomes go through the same cleanup before the
            // next language.
            MENU_Close(&menu);
            continue;
        }
        // A menu is either empty or has its full set of lines; a count in between means the parser
        // stopped halfway without reporting it.
        check(menu.entryCount == 0 || menu.entryCount == MENU_ENTRY_COUNT);
        check(ended(menu.title, sizeof(menu.title)) && ended(menu.number, sizeof(menu.number)));
        for (u32 i = 0; i < menu.entryCount; ++i) {
            const MENU_Entry& entry = menu.entries[i];
            check(ended(entry.id, sizeof(entry.id)));
            for (const MENU_Block& b : entry.blocks) {
                check(ended(b.text, sizeof(b.text)) && ended(b.result, sizeof(b.result)));
                check(b.actionKind <= MENU_ACTION_RUN && b.resultKind <= MENU_RESULT_NUMERIC);
                // Only one row of the table has a handler, so an exec action must carry exactly
                // that pointer, never null or something else.
                check(b.actionKind != MENU_ACTION_EXEC || b.handler == onExecFirst);
            }
        }
        MENU_Close(&menu);
    }
    return 0;
}
