/*
 * Keeps the menu's English and Spanish texts in a fixed table and hands them row by row to a
 * string list of the support library. Lookups read the list and not the table, so no text can be
 * had until GUI_TEXT_Init has succeeded; before that, and again after GUI_TEXT_Term, a lookup
 * gives "-". The list handle and the built flag are the shared state behind all of this. Callers
 * pass only an id, since the language is chosen inside the library.
 */
#include "menus/gui_text.h"

#include "library/bist_string.h"

/* Spanish texts are ISO-8859-1 bytes, as the screen font reads them. A null
 * Spanish text is a key name or a word that stays English on screen. */
typedef struct {
    /* Written out in each row because the ids have gaps: 20 is followed by 22, and 125 by 133. The
       ids stay below GUI_TEXT_COUNT, the number the list is created with; the highest is 133
       against 141. */
    u8 id;
    const char* english;
    const char* spanish;
} GuiText;

/* Some literals are cut in two after a hex escape, because an escape takes in every hex digit that
   follows it. In "CA\xCD" "DO" the D would otherwise be read as part of the escape, giving a value
   too large for a char. The pieces are joined only after escapes are resolved. A space or a letter
   past F ends an escape by itself, as in "Men\xFA principal". */
static const GuiText kTexts[] = {
    {0, "ACTIVE", "ACTIVO"},
    {1, "Address", "Direcci\xF3" "n"},
    {2, "ALL", "TODOS"},
    {3, "All antennas", "Todas las antenas"},
    {4, "Antenna 1", "Antena 1"},
    {5, "Antenna 2", "Antena 2"},
    {6, "Antenna 3", "Antena 3"},
    {7, "Antenna 4", "Antena 4"},
    {8, "Are you sure you want to continue?", "Seguro que quiere continuar?"},
    {9, "BER (Current)", "BER (Actual)"},
    {10, "BER (Accumulated)", "BER (Acumulado)"},
    {11, "BMP saved", "BMP guardado"},
    {12, "CANCELLED", "CANCELADO"},
    {13, "Check cable and TV", "Compruebe cable y TV"},
    {14, "Comms test...", "Prueba de comunicaciones..."},
    {15, "COMPLETE", "COMPLETADO"},
    {16, "CREATE", "CREAR"},
    {17, "Description", "Descripci\xF3" "n"},
    {18, "DETECT", "DETECTAR"},
    {19, "DISABLED", "DESACTIVADO"},
    {20, "Unformatted", "Sin formato"},
    {22, "DOWN", "ABAJO"},
    {23, "Downloading...", "Descargando..."},
    {24, "ENABLED", "ACTIVADO"},
    {25, "Exit", "Salir"},
    {26, "EXTERNAL", "EXTERNO"},
    {27, "External power", "Alimentaci\xF3" "n externa"},
    {28, "FAIL", "FALLO"},
    {29, "FILE NOT FOUND", "ARCHIVO NO ENCONTRADO"},
    {30, "Flash programmed.", "Flash programada."},
    {31, "GUIDE", 0},
    {36, "INFO", 0},
    {37, "In progress...", "En progreso..."},
    {38, "INTERNAL", "INTERNO"},
    {39, "IR", 0},
    {40, "Key Count", "Pulsaciones"},
    {41, "Last Key", "\xDA" "ltima tecla"},
    {42, "Observe lights on...", "Observe las luces..."},
    {43, "LEFT", "IZQUIERDA"},
    {44, "LINK DOWN", "ENLACE CA\xCD" "DO"},
    {45, "LINK UP", "ENLACE ACTIVO"},
    {46, "Local file", "Archivo local"},
    {47, "LOCKED", "ENGANCHADO"},
    {48, "Saving logs...", "Copiando archivos..."},
    {49, "LOW BATTERY", "BATER\xCD" "A BAJA"},
    {50, "Main Menu", "Men\xFA principal"},
    {51, "MENU", 0},
    {52, "Not supported after MoCA", "No soportado tras MoCA"},
    {55, "Multiple Buttons", "Varios botones"},
    {56, "N/A", 0},
    {57, "Next Menu", "Men\xFA siguiente"},
    {58, "NO", 0},
    {59, "NO CARD", "SIN TARJETA"},
    {60, "No devices paired", "Sin dispositivos emparejados"},
    {61, "NO DISK", "SIN DISCO"},
    {62, "No errors found", "No se encontraron errores"},
    {63, "No plugins found", "No se encontraron plugins"},
    {64, "NO SIGNAL", "SIN SE\xD1" "AL"},
    {66, "NOT DETECTED", "NO DETECTADO"},
    {67, "NO USB DEVICE", "SIN DISPOSITIVO USB"},
    {68, "OFF", "APAGADO"},
    {69, "ON", "ENCENDIDO"},
    {70, "PASSED", "VALIDO"},
    {71, "Enter pairing sequence...", "Introduzca secuencia de emparejamiento..."},
    {72, "PE (Current)", "PE (Actual)"},
    {73, "PE (Accumulated)", "PE (Acumulado)"},
    {74, "POWER", 0},
    {75, "Press SELECT to stop test, any other key will be counted.",
     "Pulse SELECT para parar, cualquier otra tecla se contar\xE1" "."},
    {76, "Press UP to continue.", "Pulse ARRIBA para continuar."},
    {77, "Press DOWN to cancel.", "Pulse ABAJO para cancelar."},
    {78, "Press INFO for error details", "Pulse INFO para ver errores"},
    {79, "Previous Menu", "Men\xFA anterior"},
    {80, "Programming FLASH...", "Programando FLASH..."},
    {81, "REC", "GRAB"},
    {82, "NOT XMP2 REMOTE", "MANDO NO XMP2"},
    {83, "Please remove card", "Retire la tarjeta"},
    {84, "Repairing...", "Reparando..."},
    {85, "RES", 0},
    {86, "Reset Count", "Reiniciar contador"},
    {87, "RESTORE", "RESTAURAR"},
    {88, "RF", 0},
    {89, "INVALID RF PAIRING", "EMPAREJAMIENTO RF NO V\xC1" "LIDO"},
    {90, "RIGHT", "DERECHA"},
    {91, "Run Test", "Ejecutar prueba"},
    {92, "Running...", "Ejecutando..."},
    {93, "SCAN", "BUSCAR"},
    {95, "SELECT", 0},
    {96, "Signal strength", "Nivel de se\xF1" "al"},
    {97, "Signal quality", "Calidad de se\xF1" "al"},
    {98, "Started", "Iniciado"},
    {100, "State", "Estado"},
    {101, "Stop Test", "Parar prueba"},
    {102, "TEST STOPPED", "PRUEBA PARADA"},
    {103, "Stopping...", "Parando prueba..."},
    {105, "No tuner/playback", "Sin sintonizador/reproducci\xF3" "n"},
    {106, "Custom", "Personalizado"},
    {107, "ZEL not found", "ZEL no encontrado"},
    {108, "ZEL detection without FSK", "Detecci\xF3" "n ZEL sin FSK"},
    {109, "Register with FSK and keep on", "Registro con FSK y mantener encendido"},
    {110, "Register with FSK and keep off", "Registro con FSK y mantener apagado"},
    {111, "Registration stability test", "Prueba de estabilidad de registro"},
    {112, "Test Result:", "Resultado:"},
    {113, "Test Status:", "Estado:"},
    {114, "TIMEOUT", 0},
    {115, "Tuner", "Sintonizador"},
    {116, "Uncompressing...", "Descomprimiendo..."},
    {117, "UNKNOWN", "DESCONOCIDO"},
    {118, "UP", "ARRIBA"},
    {119, "Updating plugins list...", "Actualizando lista de plugins..."},
    {120, "USE IR REMOTE", "USE MANDO IR"},
    {121, "USE RF REMOTE", "USE MANDO RF"},
    {122, "USER FAILED", "FALLO DE USUARIO"},
    {123, "All user settings will be lost.", "Se perder\xE1" "n los ajustes de usuario."},
    {124, "Waiting...", "Esperando..."},
    {125, "Establishing link...", "Estableciendo enlace..."},
    {133, "YES", "S\xCD"},
};

/* Filled in by STRING_ListCreate; it is used for lookups only while gBuilt is set. */
static u32 gList = 0;
static u8 gBuilt = 0;

u32 GUI_TEXT_Init(void)
{
    u32 status = STRING_ListCreate(&gList, "GUI", GUI_TEXT_COUNT);
    /* A create error goes back unchanged with gBuilt still 0, so lookups keep giving "-" and
       GUI_TEXT_Term returns 1. */
    if (status != 0)
        return status;
    /* The index is not the id: row 21 carries id 22. The id therefore has to come from the row. */
    for (u32 i = 0; i < sizeof(kTexts) / sizeof(kTexts[0]); ++i) {
        STRING_ListAddString(gList, kTexts[i].id, STRING_LANGUAGE_ENGLISH, kTexts[i].english);
        /* Id 31, "GUIDE", has no Spanish text and so gets its English entry alone. */
        if (kTexts[i].spanish)
            STRING_ListAddString(gList, kTexts[i].id, STRING_LANGUAGE_SPANISH, kTexts[i].spanish);
    }
    gBuilt = 1;
    return 0;
}

/* Returns 1 when there is no list to destroy, which covers a call before GUI_TEXT_Init and a
   second call in a row. Otherwise the library's own status is passed on. */
u32 GUI_TEXT_Term(void)
{
    if (!gBuilt)
        return 1;
    /* Cleared before the destroy, so the old handle is out of use whatever status comes back. */
    gBuilt = 0;
    return STRING_ListDestroy(gList);
}

const char* GUI_TEXT_Get(u32 id)
{
    /* The flag is tested first so that the library is not asked about a list that was never
       created or is already destroyed. */
    return gBuilt ? STRING_Text(gList, id) : "-";
}

const char* GUI_TEXT_Antenna(u32 antenna)
{
    /* Antenna 0 gives id 3, "All antennas", 1 gives id 4 and 2 gives id 5, so these three ids must
       stay consecutive. Without the limit, 3 would run on to id 6, "Antenna 3", which is in the
       table but not offered here. */
    return antenna <= 2 ? GUI_TEXT_Get(3 + antenna) : "-";
}
