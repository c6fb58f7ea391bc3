/*
 * Parses a command line against a table of registered options and hands each result to the
 * virtual-style hooks handleOption and handleArgument as it is met, from left to right. Options
 * must be added before Parse runs. A false from Parse means help was shown, a usage error was
 * reported or handleOption stopped it; mHelp and mUsageError tell these apart.
 */
#include "kz/AppArgs.h"

#include <cstdio>
#include <cstring>

namespace Tolvane {

AppArgs::AppArgs(unsigned maxOptions) : mMax(maxOptions)
{
    mOptions.reserve(maxOptions);
}

bool AppArgs::addOption(const char* name, bool hasArgument, int* flag, int id)
{
    // A nameless, surplus or duplicate option is refused and the table stays as it was.
    if (!name || !*name || mOptions.size() >= mMax || find(name))
        return false;
    mOptions.push_back(Option{name, hasArgument, flag, id});
    return true;
}

const AppArgs::Option* AppArgs::find(const std::string& name) const
{
    for (const Option& o : mOptions)
        if (o.name == name)
            return &o;
    return nullptr;
}

bool AppArgs::take(const Option& option, const char* argument)
{
    // The flag is set before the handler runs, so the handler can already see it.
    if (option.flag)
        *option.flag = option.id;
    return handleOption(option.id, argument);
}

bool AppArgs::refuse(const std::string& problem)
{
    fprintf(stderr, "%s: %s\n", mProgram.c_str(), problem.c_str());
    printUsage();
    mUsageError = true;
    return false;
}

bool AppArgs::Parse(int argc, char** argv)
{
    mHelp = false;
    mUsageError = false;
    if (!argv || argc < 1)
        return true;
    mProgram = argv[0] ? argv[0] : "";
    for (int i = 1; i < argc && argv[i]; ++i) {
        const char* word = argv[i];
        // After "--" every word is a plain argument, even one that starts with a dash.
        if (strcmp(word, "--") == 0) {
            for (++i; i < argc && argv[i]; ++i)
                if (!handleArgument(argv[i]))
                    return refuse(std::string("unexpected argument '") + argv[i] + "'");
            return true;
        }
        // A lone "-" counts as an argument, not as an option.
        if (word[0] != '-' || word[1] == '\0') {
            if (!handleArgument(word))
                return refuse(std::string("unexpected argument '") + word + "'");
            continue;
        }

        std::string name;
        const char* inlineArg = nullptr;
        if (word[1] == '-') {
            name = word + 2;
            const size_t eq = name.find('=');
            if (eq != std::string::npos) {
                // Points into the original word: for "--size=4" eq is 4, so the argument starts at
                // word + 7, the "4". "--size=" gives an empty argument, not a missing one.
                inlineArg = word + 2 + eq + 1;
                name.erase(eq);
            }
        } else {
            name.assign(1, word[1]);
            // The rest of a short option is its value, so "-n5" is n with "5" and short options
            // cannot be bundled.
            if (word[2])
                inlineArg = word + 2;
        }
        const Option* option = find(name);
        // Built-in help applies only if the program has not registered that name itself.
        if (!option && !inlineArg && (strcmp(word, "-h") == 0 || strcmp(word, "--help") == 0)) {
            printUsage();
            mHelp = true;
            return false;
        }
        if (!option)
            return refuse(std::string("unknown option '") + word + "'");
        const char* argument = nullptr;
        if (option->hasArgument) {
            if (inlineArg)
                argument = inlineArg;
            else if (i + 1 < argc && argv[i + 1])
                argument = argv[++i];
            else
                return refuse(std::string("option '") + word + "' needs an argument");
        } else if (inlineArg) {
            return refuse(std::string("option '") + word + "' takes no argument");
        }
        if (!take(*option, argument))
            return false;
    }
    return true;
}

void AppArgs::printUsage()
{
    fprintf(stderr, "usage: %s", mProgram.c_str());
    for (const Option& o : mOptions)
        fprintf(stderr, " [%s%s%s]", o.name.size() == 1 ? "-" : "--", o.name.c_str(),
                o.hasArgument ? " value" : "");
    fprintf(stderr, "\n");
}

} // namespace Tolvane
