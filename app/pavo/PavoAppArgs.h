/*
 * Holds the parsed command line as plain public fields, set by the protected hooks while the base
 * class parses.
 */
#pragma once

#include "kz/AppArgs.h"

#include <string>

namespace pavoapp {

// The client application's command line.
class PavoAppArgs final : public Tolvane::AppArgs
{
public:
    // Each id links an option registered in the constructor to its case in handleOption: change
    // both together and keep the values distinct.
    enum OptionId {
        kVersion = 1,
        kPrompt = 2,
        kConsoleLog = 3,
        kInterface = 6,
        kNoRvu2Shadows = 7,
        kNoRvu2StrokeText = 8,
        kFactoryReset = 9,
        kOneTouchStandby = 10,
    };

    PavoAppArgs();

    bool printVersion = false;
    bool prompt = false;
    bool consoleLog = false;
    bool hasInterface = false;
    std::string interfaceName;
    // The two rvu2 fields start true and their options clear them.
    bool rvu2Shadows = true;
    bool rvu2StrokeText = true;
    bool factoryReset = false;
    bool oneTouchStandby = false;

protected:
    bool handleOption(int id, const char* argument) override;
    bool handleArgument(const char* argument) override;
    void printUsage() override;
};

} // namespace pavoapp
