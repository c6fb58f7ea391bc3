/* The test documents as the program's catalogue, for running selftest_gui
 * by hand or from a test against a server: their handlers only say that
 * they ran. */

#include "menus/menu_doc.h"

#include "library/debug.h"

/* Made by the build from the data folder. */
extern const char GUI_TestMainDocument[];

static void onExecFirst(MENU_Entry* entry)
{
    DEBUG_PRINT("selftest_gui: onExecFirst on entry \"%s\"\n", entry->id);
}

static MENU_HandlerRow gMainRows[] = {{"onEnter", 0, 0, {0}}, {"onExecFirst", onExecFirst, 0, {0}}};
static MENU_Record gMainRecord = {gMainRows, 2, 0, 0, 0};

const MENU_Document* MENU_Catalogue(u32* count)
{
    static MENU_Document documents[1];
    documents[0].fileName = "GUI_MNU_Main.xml";
    documents[0].text = GUI_TestMainDocument;
    documents[0].record = &gMainRecord;
    *count = 1;
    return documents;
}
