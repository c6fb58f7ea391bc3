/*
 * Serves the requests the sibling programs make of the server: draw a background screen, tell the
 * UI start mode, reset the responses and stop the programs. internalSetBackground picks one of
 * four screens, which messageScreen and boxDetailsScreen draw from a clear to a final
 * HAL_GFX_Update. Their translated texts come from three-entry tables through inLanguage.
 * CMD_INTERNAL_GetTable hands the command table to its caller.
 */
#include "server/commands/cmd_common.h"

#include "server/hal/hal_gfx.h"
#include "server/main_client.h"

#include "library/bist_status.h"
#include "library/osal_file.h"
#include "library/platform.h"

#include <stdio.h>

/* The Internal module (number 0x02): requests of the sibling programs, and
 * the backgrounds they show while the box starts its tests. */

#define COLOUR_NONE 10u
#define VERSION_NODE "/dev/vaz/versioninformation"

/* Texts by language: English, Spanish, Portuguese (ISO 8859-1). */
typedef const char* LANG_TEXT[3];

/* A language number of 3 or more falls back to English, which keeps the index inside the table. */
static const char* inLanguage(const LANG_TEXT text)
{
    const u32 language = PLATFORM_Language();
    return text[language < 3 ? language : 0];
}

static void messageScreen(const LANG_TEXT text)
{
    HAL_GFX_Clear(11);
    HAL_GFX_DrawMsgBox(COLOUR_NONE, 0, 227, 720, 27, 0, 0, PLATFORM_ColorFg(), COLOUR_NONE, 0, 0, 0,
                       HAL_GFX_ALIGN_CENTRE, 0, inLanguage(text));
    HAL_GFX_Update();
}

/* Draws a numbered line of the details screen. Rows count from 1 and lie 31 lines apart: row 1
   starts at 72, row 5 at 196. */
static void boxDetailsRow(u32 row, const char* label, const char* value)
{
    const u16 y = (u16)((row - 1) * 31 + 72);
    char digit[4];
    snprintf(digit, sizeof digit, "%u", row);
    HAL_GFX_DrawMsgBox(COLOUR_NONE, 60, y, 620, 27, 0, 0, 6, COLOUR_NONE, 0, 0, 1, HAL_GFX_ALIGN_LEFT, 0, digit);
    HAL_GFX_DrawMsgBox(COLOUR_NONE, 80, y, 600, 27, 0, 0, 1, COLOUR_NONE, 0, 0, 1, HAL_GFX_ALIGN_LEFT, 0, label);
    /* The value's box begins at 380, inside the label's box, and is drawn after it. All three
       boxes end at 680. */
    HAL_GFX_DrawMsgBox(19, 380, y, 300, 27, 1, 0, 1, COLOUR_NONE, 0, 0, 1, HAL_GFX_ALIGN_LEFT, 0, value);
}

static void boxDetailsScreen(const char* title, int withReboot)
{
    static const LANG_TEXT kModel = {"Model And Manufacturer ID", "Modelo y fabricante", "Modelo e ID do Fabricante"};
    static const LANG_TEXT kReceiver = {"Receiver ID", "Identificador del receptor", "ID do Receptor"};
    /* A \x escape swallows every hex digit after it. These texts work because the next letter is
       not 0-9 or a-f; otherwise the string must be split there. */
    static const LANG_TEXT kSoftware = {"Software Version", "Versi\xf3n de Software", "Vers\xe3o do Software"};
    static const LANG_TEXT kBist = {"BIST Version", "Versi\xf3n de BIST", "Vers\xe3o do BIST"};
    static const LANG_TEXT kReboot = {"Reboot", "Reiniciar", "Reboot"};

    HAL_GFX_Clear(0);
    HAL_GFX_DrawRectangle(19, 40, 33, 680, 447);
    HAL_GFX_DrawRectangle(0, 50, 43, 640, 407);
    HAL_GFX_DrawRectangle(12, 52, 45, 636, 403);
    HAL_GFX_DrawMsgBox(COLOUR_NONE, 54, 20, 626, 27, 0, 0, 6, COLOUR_NONE, 0, 0, 1, HAL_GFX_ALIGN_LEFT, 0, title);

    char esn[16] = "";
    OSAL_FILE_GetTagString(VERSION_NODE, "ESN", esn, sizeof esn);
    /* Stays empty, and the row is drawn without a value, when the minor version cannot be read. A
       minor version of 26 would show as 0x001A. */
    char software[16] = "";
    u32 minor = 0;
    if (CMD_CLIENT_GetBootedMinorVersion(&minor) == BIST_OK)
        snprintf(software, sizeof software, "0x%04X", minor);
    char bist[16];
    snprintf(bist, sizeof bist, "%u.%02u", 8u, 18u);
    boxDetailsRow(1, inLanguage(kModel), PLATFORM_GetPlatformString());
    boxDetailsRow(2, inLanguage(kReceiver), esn);
    boxDetailsRow(3, inLanguage(kSoftware), software);
    boxDetailsRow(4, inLanguage(kBist), bist);
    /* The network module has no MAC read of its own yet. */
    boxDetailsRow(5, "MAC", "unknown");
    if (withReboot)
        HAL_GFX_DrawMsgBox(COLOUR_NONE, 60, 413, 620, 27, 0, 0, 0, 6, 1, 0, 0, HAL_GFX_ALIGN_LEFT, 0,
                           inLanguage(kReboot));
    HAL_GFX_Update();
}

/* Only an unknown screen number is answered with an error; the results of the drawing calls are
   not passed on. */
static u32 internalSetBackground(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    static const LANG_TEXT kTitle = {"C00-0 Box Details", "C00-0 Diagn\xf3stico del receptor",
                                     "C00-0 Detalhamento Receptor"};
    static const LANG_TEXT kRunning = {"Running receiver self-check...", "Verificando operabilidad del receptor...",
                                       "Executando auto verifica\xe7\xe3o do receptor..."};
    static const LANG_TEXT kEntering = {"Entering Diagnostics Mode...", "Entrando en modo diagn\xf3stico...",
                                        "Entrando em modo de diagn\xf3stico..."};
    switch (p[1]) {
    case 0:
        boxDetailsScreen("BIST TAPLINE", 0);
        break;
    case 1:
        boxDetailsScreen(inLanguage(kTitle), 1);
        break;
    case 2:
        messageScreen(kRunning);
        break;
    case 3:
        messageScreen(kEntering);
        break;
    default:
        return BIST_ERR_PARAMETER;
    }
    return BIST_OK;
}

static u32 internalGetUIStart(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 mode = 0;
    const u32 status = MAIN_CLIENT_GetUIStart(&mode);
    if (status != BIST_OK)
        return status;
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, mode, 0, 1);
}

static u32 internalCmdReset(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    return MAIN_PARSER_ResetResponses();
}

static u32 internalCloseBist(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    /* The client side and the server's main part have separate stop requests, and closing needs
       both. */
    MAIN_CLIENT_RequestStop();
    MAIN_RequestStop();
    return BIST_OK;
}

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x0210, CMD_RunNotSupported, 1, PARSER_U8),   /* InternalSetCUIWait */
    CMD_ENTRY(0x0211, internalSetBackground, 1, PARSER_U8), /* InternalSetBackground */
    CMD_ENTRY(0x0220, internalGetUIStart, 0, 0),            /* InternalGetUIStart */
    CMD_ENTRY(0x0231, internalCmdReset, 0, 0),              /* InternalCmdReset */
    CMD_ENTRY(0x0232, internalCloseBist, 0, 0),             /* InternalCloseBIST */
};

u32 CMD_INTERNAL_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
