/*
 * Prints events as name=value lines, flushed at once even into a pipe.
 */
#include "StatusPrinter.h"

#include <cstdio>

void StatusPrinter::notifyEventPosted(std::string name, std::string value)
{
    printf("event %s=%s\n", name.c_str(), value.c_str());
    fflush(stdout);
}
