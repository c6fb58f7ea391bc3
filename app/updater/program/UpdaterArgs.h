#pragma once

#include "kz/AppArgs.h"

#include <string>

namespace pavo_updater {

// The updater program's command line.
class UpdaterArgs final : public Tolvane::AppArgs
{
public:
    enum OptionId {
        kConsoleLog = 1,
        kInterface = 2,
        kHwLowPower = 3,
        kStandby = 4,
        kTestMode = 5,
        kFlashLocal = 6,
        kDumpHeader = 7,
        kDumpBootedHeader = 8,     // the self test's spellings
        kDumpWritableHeader = 9,
        kSetBootedFlag = 10,
        kInstallImage = 11,
    };

    UpdaterArgs();

    bool consoleLog = false;
    bool hasInterface = false;
    std::string interfaceName;
    bool hwLowPower = false;
    bool standby = false;
    bool testMode = false;
    std::string flashLocalPath;   // empty: no local update
    bool dumpHeader = false;
    bool dumpBooted = true;       // the booted slot's header, else the other's
    bool tagDump = false;         // the dump as the self test reads it
    bool setBootedFlag = false;

protected:
    bool handleOption(int id, const char* argument) override;
    bool handleArgument(const char* argument) override;
    void printUsage() override;
};

} // namespace pavo_updater
