/*
 * Turns the command line into the public fields of PavoAppArgs. The constructor registers the
 * options with their ids; during parsing the id comes back to handleOption, which sets the
 * matching field. An option that is not given leaves its field at the default from the class.
 * Words that belong to no option are refused, and the usage text goes to stderr.
 */
#include "PavoAppArgs.h"

#include <cstdio>

namespace pavoapp {

PavoAppArgs::PavoAppArgs() : Tolvane::AppArgs(32)
{
    addOption("v", false, nullptr, kVersion);
    addOption("p", false, nullptr, kPrompt);
    addOption("l", false, nullptr, kConsoleLog);
    // The one option registered as taking a value, and the one case in handleOption that reads its
    // argument.
    addOption("e", true, nullptr, kInterface);
    addOption("no-rvu2-shadows", false, nullptr, kNoRvu2Shadows);
    addOption("no-rvu2-stroke-text", false, nullptr, kNoRvu2StrokeText);
    addOption("reset-to-factory-defaults", false, nullptr, kFactoryReset);
    addOption("one-touch-standby", false, nullptr, kOneTouchStandby);
}

bool PavoAppArgs::handleOption(int id, const char* argument)
{
    switch (id) {
    case kVersion:
        printVersion = true;
        return true;
    case kPrompt:
        prompt = true;
        return true;
    case kConsoleLog:
        consoleLog = true;
        return true;
    case kInterface:
        // A missing or empty name is refused before anything is set, so hasInterface goes up
        // together with a usable interfaceName.
        if (!argument || !*argument) {
            fprintf(stderr, "Invalid Network Interface String\n");
            return false;
        }
        // Given twice, the later name wins: "-e eth0 -e eth1" leaves eth1.
        hasInterface = true;
        interfaceName = argument;
        return true;
    case kNoRvu2Shadows:
        rvu2Shadows = false;
        return true;
    case kNoRvu2StrokeText:
        rvu2StrokeText = false;
        return true;
    case kFactoryReset:
        factoryReset = true;
        return true;
    case kOneTouchStandby:
        oneTouchStandby = true;
        return true;
    default:
        return false;
    }
}

// Returning false refuses the word, whatever it is.
bool PavoAppArgs::handleArgument(const char*)
{
    return false;
}

void PavoAppArgs::printUsage()
{
    fprintf(stderr, "%s [-h] [-v] [-l] [-p] [-e name] [--reset-to-factory-defaults]\n", getProgramName().c_str());
    fprintf(stderr, "     -h         - show this help message\n");
    fprintf(stderr, "     -v         - print the version\n");
    fprintf(stderr, "     -l         - log KZ Logging to console\n");
    fprintf(stderr, "     -p         - enable the command prompt\n");
    fprintf(stderr, "     -e [name]  - run on the [name] network interface\n");
    fprintf(stderr, "     --no-rvu2-shadows\t- remove shadow handling for RVU2\n");
    fprintf(stderr, "     --no-rvu2-stroke-text\t- remove strokeText handling for RVU2\n");
    fprintf(stderr, "     --reset-to-factory-defaults  - reset to factory default\n");
    // Named as the parser and the boot supervisor know it.
    fprintf(stderr, "     --one-touch-standby  - launch with one touch standby\n");
}

} // namespace pavoapp
