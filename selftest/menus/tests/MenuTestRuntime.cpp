// A runtime that only records what the key loop asks of it, over the test's
// documents: the key loop's decisions are then plain to read.

#include "MenuTestCatalogue.h"

#include "menus/gui_hdl_stress.h"
#include "menus/gui_runtime.h"

#include <string>

namespace {

MENU_Menu gMenu = {};
u32 gCurrent = 0;
u32 gDepth = 0;
std::string gLog;

} // namespace

std::string& menu_test::runtimeLog()
{
    return gLog;
}

void menu_test::runtimeOpen(const char* fileName, u32 current, u32 depth)
{
    // The former document is closed before its struct is filled again, so a test can open several
    // in turn without runtimeClose.
    MENU_Close(&gMenu);
    MENU_Open(fileName, 0, &gMenu);
    gCurrent = current;
    gDepth = depth;
    gLog.clear();
}

void menu_test::runtimeClose()
{
    MENU_Close(&gMenu);
}

u32 menu_test::runtimeCurrent()
{
    return gCurrent;
}

extern "C" {

u32 GUI_RT_Start(void) { return 0; }
void GUI_RT_Stop(void) { MENU_Close(&gMenu); }
MENU_Menu* GUI_RT_Menu(void) { return &gMenu; }
u32 GUI_RT_CurrentEntry(void) { return gCurrent; }

void GUI_RT_SelectEntry(u32 index)
{
    // The selection really moves, so a later execute logs the new index: selecting 2 and executing
    // gives "select 2;execute 2;".
    gCurrent = index;
    gLog += "select " + std::to_string(index) + ";";
}

void GUI_RT_ExecuteCurrent(void) { gLog += "execute " + std::to_string(gCurrent) + ";"; }

void GUI_RT_PerformEvent(MENU_Entry* entry, u32 block, u8 stoppable)
{
    // The entry must belong to the open menu, as its index is its distance from the first one: the
    // third entry with block 1, stoppable, logs "event 2 1 1;".
    gLog += "event " + std::to_string(entry - gMenu.entries) + " " + std::to_string(block) + " " +
            std::to_string(stoppable) + ";";
}

void GUI_RT_Load(const char* target, u8 forced)
{
    // Only logged: the open document, current entry and depth stay as they were, so a test sets up
    // the next state with runtimeOpen.
    gLog += std::string("load ") + target + (forced ? " forced;" : ";");
}

u32 GUI_RT_StackDepth(void) { return gDepth; }
// The open document's name, whatever depth the test gave.
const char* GUI_RT_StackTop(void) { return gMenu.fileName; }
void GUI_RT_RestoreStatusLine(void) { gLog += "restore;"; }
void GUI_RT_SaveLogs(void) { gLog += "logs;"; }
void GUI_RT_SaveScreenshot(void) { gLog += "screenshot;"; }
void GUI_RT_ClearErrors(void) { gLog += "clear errors;"; }

// The stress run of "-stress": recorded only.
void STRESS_CommandLine(STRESS_Config*)
{
    gLog += "stress configure command line;";
}

u32 STRESS_Run(STRESS_Config*, u16)
{
    gLog += "stress run;";
    return 0;
}

} // extern "C"
