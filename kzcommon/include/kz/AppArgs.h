#pragma once

#include <string>
#include <vector>

namespace Tolvane {

// Command-line parsing for a program's main(). The program registers its
// options, then Parse() walks argv and hands each option found to
// handleOption(). A single-letter option is given with one dash ("-e eth0",
// "-eeth0"), a longer one with two ("--name", "--name value",
// "--name=value"); "--" ends the options.
class AppArgs
{
public:
    explicit AppArgs(unsigned maxOptions);
    virtual ~AppArgs() {}

    // name without dashes; when `flag` is given, a found option also stores
    // `id` there. False when the table is full or the name is taken.
    bool addOption(const char* name, bool hasArgument, int* flag, int id);

    // True when every option was known, had its argument and was accepted.
    // An unknown option or a missing argument prints the usage and stops.
    // "-h" and "--help", unless registered, print the usage and stop.
    bool Parse(int argc, char** argv);

    const std::string& getProgramName() const { return mProgram; }
    // What stopped the last Parse: a call for help, or a command line the
    // program does not take (an unknown option, a missing or unwanted
    // argument, a word where none belongs). A handler's own refusal is
    // neither.
    bool helpRequested() const { return mHelp; }
    bool usageError() const { return mUsageError; }

protected:
    // The option's id and its argument (null when it takes none). False
    // refuses it and ends the parse.
    virtual bool handleOption(int id, const char* argument) = 0;
    // A word that is no option. False refuses it and ends the parse.
    virtual bool handleArgument(const char* argument)
    {
        (void)argument;
        return true;
    }
    virtual void printUsage();   // to standard error

private:
    struct Option {
        std::string name;
        bool hasArgument;
        int* flag;
        int id;
    };
    const Option* find(const std::string& name) const;
    bool take(const Option& option, const char* argument);

    bool refuse(const std::string& problem);   // prints it and the usage; false

    unsigned mMax;
    std::vector<Option> mOptions;
    std::string mProgram;
    bool mHelp = false;
    bool mUsageError = false;
};

} // namespace Tolvane
