/*
 * Turns the updater's command line into the flags and values that the rest of the program reads.
 * The constructor registers each option with the AppArgs base under an id, and handleOption
 * receives that id with the option's argument and sets the matching fields. Nothing is carried out
 * here: options that ask for a flash, a header dump or the booted flag are merely recorded. A
 * false answer marks an option or word as not accepted.
 */
#include "UpdaterArgs.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace pavo_updater {

namespace {

// An interface name goes to the UPnP stack and into the client's command
// line: letters, digits and the few marks interface names use.
bool plainInterfaceName(const char* name)
{
    // Null, empty and anything longer than 15 characters are refused.
    if (!name || !*name || strlen(name) > 15)
        return false;
    for (const char* c = name; *c; ++c)
        if (!isalnum(static_cast<unsigned char>(*c)) && !strchr("._-:", *c))
            return false;
    return true;
}

} // namespace

UpdaterArgs::UpdaterArgs() : Tolvane::AppArgs(16)
{
    // The second value is true for exactly those options whose argument handleOption reads. A new
    // option needs its line here, a case in handleOption and its text in printUsage, which is
    // written by hand.
    addOption("l", false, nullptr, kConsoleLog);
    addOption("e", true, nullptr, kInterface);
    addOption("hw-low-power", false, nullptr, kHwLowPower);
    addOption("standby", false, nullptr, kStandby);
    addOption("t", false, nullptr, kTestMode);
    addOption("flash-local", true, nullptr, kFlashLocal);
    addOption("dump-header", true, nullptr, kDumpHeader);
    addOption("dump_booted_header", false, nullptr, kDumpBootedHeader);
    addOption("dump_writable_header", false, nullptr, kDumpWritableHeader);
    addOption("set_booted_flag", false, nullptr, kSetBootedFlag);
    addOption("i", true, nullptr, kInstallImage);
}

bool UpdaterArgs::handleOption(int id, const char* argument)
{
    switch (id) {
    case kConsoleLog:
        consoleLog = true;
        return true;
    case kInterface:
        // One bad word in the boot script must not keep the client from
        // starting: the name is dropped and the default interfaces serve.
        if (!plainInterfaceName(argument)) {
            fprintf(stderr, "Invalid network interface name: the default interfaces serve\n");
            return true;
        }
        hasInterface = true;
        interfaceName = argument;
        return true;
    case kHwLowPower:
        hwLowPower = true;
        return true;
    case kStandby:
        standby = true;
        return true;
    case kTestMode:
        testMode = true;
        return true;
    case kFlashLocal:
    // Both spellings fill the same field, so the last one given decides. Whether the file exists
    // or holds a valid image is not looked at here.
    case kInstallImage:
        if (!argument || !*argument) {
            fprintf(stderr, "%s needs an image file\n", id == kFlashLocal ? "--flash-local" : "-i");
            return false;
        }
        flashLocalPath = argument;
        return true;
    case kDumpHeader:
        // The words must match exactly, including case. Anything else fails before dumpHeader is
        // set, so no dump is requested.
        if (argument && strcmp(argument, "booted") == 0) {
            dumpBooted = true;
        } else if (argument && strcmp(argument, "other") == 0) {
            dumpBooted = false;
        } else {
            fprintf(stderr, "--dump-header takes \"booted\" or \"other\"\n");
            return false;
        }
        dumpHeader = true;
        return true;
    case kDumpBootedHeader:
    case kDumpWritableHeader:
        dumpHeader = true;
        // Asks for the "tag:value" form; --dump-header leaves this flag alone.
        tagDump = true;
        // Two ids share this case: kDumpBootedHeader gives true and kDumpWritableHeader false, the
        // same choice as "booted" and "other" above.
        dumpBooted = id == kDumpBootedHeader;
        return true;
    case kSetBootedFlag:
        setBootedFlag = true;
        return true;
    default:
        return false;
    }
}

// Words that belong to no option are refused, whatever they are.
bool UpdaterArgs::handleArgument(const char*)
{
    return false;
}

// Goes to stderr, which keeps the help text out of anything that reads standard output. The exit
// codes named in it are not set in this class, so a change to them has to be repeated here.
void UpdaterArgs::printUsage()
{
    fprintf(stderr, "%s [-h] [-l] [-e name] [--hw-low-power] [--standby] [-t]\n", getProgramName().c_str());
    fprintf(stderr, "%s --flash-local IMAGE | --dump-header booted|other\n", getProgramName().c_str());
    fprintf(stderr, "%s -i IMAGE | --dump_booted_header | --dump_writable_header | --set_booted_flag\n",
            getProgramName().c_str());
    fprintf(stderr, "     -h                   - show this help message\n");
    fprintf(stderr, "     -l                   - log to the console as well as to syslog\n");
    fprintf(stderr, "     -e [name]            - find servers on the [name] network interface\n");
    fprintf(stderr, "     --hw-low-power       - the hardware's own low power in standby\n");
    fprintf(stderr, "     --standby            - start in standby\n");
    fprintf(stderr, "     -t                   - test mode: updates download, check and flash nothing\n");
    fprintf(stderr, "     --flash-local IMAGE  - check and flash an image file, then exit:\n");
    fprintf(stderr, "                            0 written, 1 flash failed, 3 image not valid\n");
    fprintf(stderr, "     --dump-header SLOT   - print the image header of the booted or the other slot\n");
    fprintf(stderr, "     -i IMAGE             - the same as --flash-local\n");
    fprintf(stderr, "     --dump_booted_header, --dump_writable_header\n");
    fprintf(stderr, "                          - the header as \"tag:value\" lines, one set per board section\n");
    fprintf(stderr, "     --set_booted_flag    - record that the running image came up (2 when that fails)\n");
}

} // namespace pavo_updater
