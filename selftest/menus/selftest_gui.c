/*
 * Passes the command line to GUI_Main and exits with its result.
 */
#include "menus/gui_main.h"

int main(int argc, char** argv)
{
    return GUI_Main(argc, argv);
}
