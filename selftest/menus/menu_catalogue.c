/* The program's documents in catalogue order (also the order of the
 * coverage file), each with its record of handlers. A row names a handler
 * a document may call; a handler this build does not have yet is bound to
 * GUI_HDL_NotSupported until its page is built: binding the real one is a
 * change of that row and, where it has one, of the document's hooks. */

#include "menus/menu_doc.h"

#include "menus/gui_handlers.h"
#include "menus/gui_hdl_box.h"
#include "menus/gui_hdl_chips.h"
#include "menus/gui_hdl_flash.h"
#include "menus/gui_hdl_hdvideo.h"
#include "menus/gui_hdl_keys.h"
#include "menus/gui_hdl_moca.h"
#include "menus/gui_hdl_outputs.h"
#include "menus/gui_hdl_playback.h"
#include "menus/gui_hdl_rf4ce.h"
#include "menus/gui_hdl_stress.h"

#include <stddef.h>
#include <string.h>

/* Made by the build from the documents folder. */
typedef struct GUI_DocumentSource {
    /* The key of the lookup in sourceText; it has to equal an entry of kFileNames exactly,
       including upper and lower case. */
    const char* fileName;
    const char* text;
} GUI_DocumentSource;
extern const GUI_DocumentSource GUI_DocumentSources[];
/* Length of the generated table. It need not equal DOCUMENTS, nor need the order agree, because
   each catalogue name is searched for by itself. */
extern const unsigned GUI_DocumentSourceCount;

/* Pairs the name used in a document with the C function behind it; the remaining members start at
   zero. The row arrays are not const, so they can be written to while the program runs. */
#define ROW(name, function) {name, function, 0, {0}}
/* Makes the name onEnter known to a page without giving it a function. What is particular to a
   page goes into the load hook of its record instead. */
#define ENTER ROW("onEnter", NULL)
/* Keeps the name listed, so that a document using it still finds a row, and sends the call to the
   shared "not supported" handler. At present onExecHDD is the one name bound this way. */
#define TODO(name) ROW(name, GUI_HDL_NotSupported)
/* Expands to two initialisers, the address of the array and its number of rows, so a row added to
   an array is counted without further change. It needs the array itself: given a pointer, sizeof
   would yield a wrong count. */
#define ROWS(array) array, sizeof(array) / sizeof(array[0])

static MENU_HandlerRow gMainRows[] = {ENTER, ROW("onExecReboot", GUI_HDL_MainReboot)};
/* A page with no handlers of its own still gets an array, with ENTER as its single row, so that
   its record has the same form as the others and a count of 1. */
static MENU_HandlerRow gAdvancedRows[] = {ENTER};
static MENU_HandlerRow gInternalRows[] = {ENTER};
static MENU_HandlerRow gExternalRows[] = {ENTER};
static MENU_HandlerRow gInteractiveRows[] = {ENTER};
static MENU_HandlerRow gNetworkRows[] = {ENTER};
static MENU_HandlerRow gUtilitiesRows[] = {ENTER, ROW("onExecSerializationRepair", UTIL_OnExecSerializationRepair)};
static MENU_HandlerRow gEndSequenceRows[] = {ENTER};
/* The name onExecReboot is also in gMainRows, bound there to another function. A name has its
   meaning only within one page's rows, so the same name can be used again on another page. */
static MENU_HandlerRow gExitRows[] = {ENTER, ROW("onExecReboot", GUI_HDL_ExitReboot)};
static MENU_HandlerRow gErrorsRows[] = {ENTER};
static MENU_HandlerRow gLanguageRows[] = {ENTER, ROW("onToggleLanguage", LANG_OnToggleLanguage)};
static MENU_HandlerRow gResetRows[] = {ENTER, ROW("onExecEverything", RESET_OnExecEverything),
                                       ROW("onExecFlash", RESET_OnExecFlash), ROW("onExecRF4CE", RESET_OnExecRF4CE)};
static MENU_HandlerRow gStressRows[] = {ENTER,
                                        ROW("onRun", STRESS_OnRun),
                                        ROW("onIncConfig", STRESS_OnIncConfig),
                                        ROW("onDecConfig", STRESS_OnDecConfig),
                                        ROW("onIncContentMain", STRESS_OnIncContentMain),
                                        ROW("onDecContentMain", STRESS_OnDecContentMain)};
/* Settings come either as a toggle, with one row, or as a value stepped both ways, with an Inc and
   a Dec row. Add or remove the two rows of such a pair together. */
static MENU_HandlerRow gStressSettingsRows[] = {ENTER,
                                                ROW("onToggleSDRAM", STRESSSET_OnToggleSDRAM),
                                                ROW("onToggleFlash", STRESSSET_OnToggleFlash),
                                                ROW("onToggleMoCA", STRESSSET_OnToggleMoCA),
                                                ROW("onToggleAVS", STRESSSET_OnToggleAVS),
                                                ROW("onIncVIC", STRESSSET_OnIncVIC),
                                                ROW("onDecVIC", STRESSSET_OnDecVIC)};
static MENU_HandlerRow gAudioToneRows[] = {ENTER, ROW("onRun", AUDIO_OnRun)};
static MENU_HandlerRow gChipRows[] = {ENTER, ROW("onExecChip", CHIP_OnExecChip), ROW("onExecSDRAM", CHIP_OnExecSDRAM)};
static MENU_HandlerRow gClientSWVersionRows[] = {ENTER};
static MENU_HandlerRow gFlashMemoryRows[] = {ENTER, ROW("onExecBadBlocks", FLASHMEM_OnExecBadBlocks),
                                             ROW("onExecFSTest", FLASHMEM_OnExecFSTest),
                                             ROW("onExecManID", FLASHMEM_OnExecManID),
                                             ROW("onExecChipID", FLASHMEM_OnExecChipID)};
static MENU_HandlerRow gFlashBlockRows[] = {ENTER, ROW("onRun", FLASHBLOCK_OnRun),
                                            ROW("onInputPattern", FLASHBLOCK_OnInputPattern),
                                            ROW("onInputDelay", FLASHBLOCK_OnInputDelay),
                                            ROW("onInputCount", FLASHBLOCK_OnInputCount)};
static MENU_HandlerRow gFlashResetRows[] = {ENTER, ROW("onRun", FLASHRESET_OnRun)};
static MENU_HandlerRow gFlashUpdateRows[] = {ENTER, ROW("onRun", FLASHUPDATE_OnRun), ROW("onIncFile", FLASHUPDATE_OnIncFile),
                                             ROW("onDecFile", FLASHUPDATE_OnDecFile)};
static MENU_HandlerRow gHDMIRows[] = {ENTER};
/* onIncVIC and onDecVIC are bound to this page's own functions here, not to those that
   gStressSettingsRows lists under the same names. */
static MENU_HandlerRow gHDVideoRows[] = {ENTER,
                                         ROW("onRun", HDVIDEO_OnRun),
                                         ROW("onIncVIC", HDVIDEO_OnIncVIC),
                                         ROW("onDecVIC", HDVIDEO_OnDecVIC),
                                         ROW("onIncOutput", HDVIDEO_OnIncOutput),
                                         ROW("onDecOutput", HDVIDEO_OnDecOutput),
                                         ROW("onIncPixelFormat", HDVIDEO_OnIncPixelFormat),
                                         ROW("onDecPixelFormat", HDVIDEO_OnDecPixelFormat),
                                         ROW("onToggleKeep", HDVIDEO_OnToggleKeep)};
static MENU_HandlerRow gKeyIRRows[] = {ENTER, ROW("onExecIR", KEYIR_OnExecIR)};
static MENU_HandlerRow gKeyFPRows[] = {ENTER, ROW("onRun", KEYFP_OnRun)};
static MENU_HandlerRow gLEDRows[] = {ENTER, ROW("onRun", LED_OnRun)};
static MENU_HandlerRow gMoCARows[] = {ENTER, ROW("onRun", MOCA_OnRun)};
static MENU_HandlerRow gPlaybackRows[] = {ENTER,
                                          ROW("onRun", PLAYBACK_OnRun),
                                          ROW("onIncConfig", PLAYBACK_OnIncConfig),
                                          ROW("onDecConfig", PLAYBACK_OnDecConfig),
                                          ROW("onIncContent", PLAYBACK_OnIncContent),
                                          ROW("onDecContent", PLAYBACK_OnDecContent)};
static MENU_HandlerRow gRF4CEPairingRows[] = {ENTER, ROW("onRun", RF4CEPAIR_OnRun)};
static MENU_HandlerRow gRF4CEKeyRows[] = {ENTER, ROW("onRun", RF4CEKEY_OnRun), ROW("onIncAntenna", RF4CEKEY_OnIncAntenna),
                                          ROW("onDecAntenna", RF4CEKEY_OnDecAntenna)};
static MENU_HandlerRow gRF4CEResetRows[] = {ENTER, ROW("onRun", RF4CERESET_OnRun)};
/* The hard-drive sensor has a row like its neighbours, so that a server
 * that reports one does not keep the page from opening. */
static MENU_HandlerRow gTemperatureRows[] = {ENTER,
                                             ROW("onExecCPU", TEMPERATURE_OnExecCPU),
                                             ROW("onExecCase", TEMPERATURE_OnExecCase),
                                             ROW("onExecFrontend", TEMPERATURE_OnExecFrontend),
                                             ROW("onExecCard", TEMPERATURE_OnExecCard),
                                             ROW("onExecWiFi", TEMPERATURE_OnExecWiFi),
                                             ROW("onExecDDR", TEMPERATURE_OnExecDDR),
                                             ROW("onExecNAND", TEMPERATURE_OnExecNAND),
                                             TODO("onExecHDD")};
static MENU_HandlerRow gUSBRows[] = {ENTER, ROW("onRun", USB_OnRun)};
static MENU_HandlerRow gVideoOutputsRows[] = {ENTER, ROW("onRun", VIDEOOUT_OnRun),
                                              ROW("onToggleComponent", VIDEOOUT_OnToggleComponent),
                                              ROW("onToggleComposite", VIDEOOUT_OnToggleComposite)};

/* load hook, then stop hook; no document leaves with a hook of its own. */
#define RECORD(rows, load, stop) {ROWS(rows), load, NULL, stop}

/* One record per page, tied to its file name by position alone: record 12 is the stress page
   because entry 12 of kFileNames is GUI_MNU_Stress.xml. A record put in at another place than its
   name would give every page between the two the wrong handlers. Pages without special work on
   loading share GUI_HDL_Enter, and the two error pages share GUI_HDL_ErrorPage. A stop hook is
   given for some pages only; the others have NULL, even some that have an onRun row, such as
   gUSBRows. */
static MENU_Record gRecords[] = {
    RECORD(gMainRows, BOX_Details, NULL),
    RECORD(gAdvancedRows, GUI_HDL_Enter, NULL),
    RECORD(gInternalRows, GUI_HDL_Enter, NULL),
    RECORD(gExternalRows, GUI_HDL_Enter, NULL),
    RECORD(gInteractiveRows, GUI_HDL_Enter, NULL),
    RECORD(gNetworkRows, GUI_HDL_Enter, NULL),
    RECORD(gUtilitiesRows, GUI_HDL_Enter, NULL),
    RECORD(gEndSequenceRows, GUI_HDL_ErrorPage, NULL),
    RECORD(gExitRows, GUI_HDL_Enter, NULL),
    RECORD(gErrorsRows, GUI_HDL_ErrorPage, NULL),
    RECORD(gLanguageRows, LANG_Enter, NULL),
    RECORD(gResetRows, RESET_Enter, NULL),
    RECORD(gStressRows, STRESS_Enter, STRESS_Stop),
    RECORD(gStressSettingsRows, STRESSSET_Enter, NULL),
    RECORD(gAudioToneRows, AUDIO_Enter, AUDIO_Stop),
    RECORD(gChipRows, GUI_HDL_Enter, CHIP_Stop),
    RECORD(gClientSWVersionRows, SWDETAILS_Enter, NULL),
    RECORD(gFlashMemoryRows, GUI_HDL_Enter, NULL),
    RECORD(gFlashBlockRows, FLASHBLOCK_Enter, FLASHBLOCK_Stop),
    RECORD(gFlashResetRows, GUI_HDL_Enter, NULL),
    RECORD(gFlashUpdateRows, FLASHUPDATE_Enter, NULL),
    RECORD(gHDMIRows, HDMI_Enter, HDMI_Stop),
    RECORD(gHDVideoRows, HDVIDEO_Enter, NULL),
    RECORD(gKeyIRRows, KEYIR_Enter, NULL),
    RECORD(gKeyFPRows, KEYFP_Enter, NULL),
    RECORD(gLEDRows, GUI_HDL_Enter, LED_Stop),
    RECORD(gMoCARows, MOCA_Enter, MOCA_Stop),
    RECORD(gPlaybackRows, PLAYBACK_Enter, PLAYBACK_Stop),
    RECORD(gRF4CEPairingRows, GUI_HDL_Enter, NULL),
    RECORD(gRF4CEKeyRows, RF4CEKEY_Enter, NULL),
    RECORD(gRF4CEResetRows, GUI_HDL_Enter, NULL),
    RECORD(gTemperatureRows, TEMPERATURE_Enter, NULL),
    RECORD(gUSBRows, GUI_HDL_Enter, NULL),
    RECORD(gVideoOutputsRows, VIDEOOUT_Enter, NULL),
};

/* This order is the catalogue order that callers see. A new page needs its name here and its
   record at the same position in gRecords. */
static const char* const kFileNames[] = {
    "GUI_MNU_Main.xml",         "GUI_MNU_Advanced.xml",       "GUI_MNU_Internal.xml",
    "GUI_MNU_External.xml",     "GUI_MNU_Interactive.xml",    "GUI_MNU_Network.xml",
    "GUI_MNU_Utilities.xml",    "GUI_MNU_EndSequence.xml",    "GUI_MNU_Exit.xml",
    "GUI_MNU_Errors.xml",       "GUI_MNU_Language.xml",       "GUI_MNU_Reset.xml",
    "GUI_MNU_Stress.xml",       "GUI_MNU_StressSettings.xml", "GUI_MNU_AudioTone.xml",
    "GUI_MNU_Chip.xml",         "GUI_MNU_ClientSWVersion.xml", "GUI_MNU_FlashMemory.xml",
    "GUI_MNU_FlashBlock.xml",   "GUI_MNU_FlashReset.xml",     "GUI_MNU_FlashUpdate.xml",
    "GUI_MNU_HDMI.xml",         "GUI_MNU_HDVideo.xml",        "GUI_MNU_KeyIR.xml",
    "GUI_MNU_KeyFP.xml",        "GUI_MNU_LED.xml",            "GUI_MNU_MoCA.xml",
    "GUI_MNU_Playback.xml",     "GUI_MNU_RF4CEPairing.xml",   "GUI_MNU_RF4CEKey.xml",
    "GUI_MNU_RF4CEReset.xml",   "GUI_MNU_Temperature.xml",    "GUI_MNU_USB.xml",
    "GUI_MNU_VideoOutputs.xml",
};

#define DOCUMENTS (sizeof(kFileNames) / sizeof(kFileNames[0]))
/* Stops the build when a name or a record was added without its partner. It compares the lengths
   only, so two entries in swapped order still compile; the order has to be kept by hand. */
_Static_assert(DOCUMENTS == sizeof(gRecords) / sizeof(gRecords[0]), "one record per document");

/* Searches the generated table from the start and returns the first match, or NULL when no entry
   has that name. The text is not copied; the pointer leads into the generated data. */
static const char* sourceText(const char* fileName)
{
    for (unsigned i = 0; i < GUI_DocumentSourceCount; ++i)
        if (strcmp(GUI_DocumentSources[i].fileName, fileName) == 0)
            return GUI_DocumentSources[i].text;
    return NULL;
}

/* Returns the same array on each call, filled on the first one. It has static storage, so the
   pointer stays valid for the whole run and the caller must not free it. */
const MENU_Document* MENU_Catalogue(u32* count)
{
    /* Filled at run time because the text pointers are read from a table defined elsewhere, which
       C does not accept in a static initialiser. */
    static MENU_Document documents[DOCUMENTS];
    static int built = 0;
    /* No lock guards this flag, so the first call has to be finished before another thread makes
       one. */
    if (!built) {
        for (u32 i = 0; i < DOCUMENTS; ++i) {
            documents[i].fileName = kFileNames[i];
            /* Stays NULL when the build supplied no text under this name. The document keeps its
               place and is still counted, so a reader of the catalogue has to allow for a NULL
               text. */
            documents[i].text = sourceText(kFileNames[i]);
            /* A pointer to the shared record, not a copy: whatever is changed in a record or its
               rows later is seen through the catalogue too. */
            documents[i].record = &gRecords[i];
        }
        built = 1;
    }
    /* The count is optional; a caller that wants only the array may pass NULL. The number is the
       full length of kFileNames, with documents lacking a text included. */
    if (count)
        *count = DOCUMENTS;
    return documents;
}
