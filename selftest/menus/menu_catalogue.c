/* The program's documents. The catalogue of screens comes with their
 * handlers; until then the program knows no document and every load falls
 * back to an empty main menu. */

#include "menus/menu_doc.h"

#include <stddef.h>

const MENU_Document* MENU_Catalogue(u32* count)
{
    *count = 0;
    return NULL;
}
