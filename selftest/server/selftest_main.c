/*
 * Process entry point: the result of MAIN_Run becomes the exit status.
 */
#include "server/main.h"

int main(void)
{
    return MAIN_Run();
}
