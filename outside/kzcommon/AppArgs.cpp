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
    if (option.flag)
        *option.flag = option.id;
    return handleOption(option.id, argument);
}

bool AppArgs::Parse(int argc, char** argv)
{
    if (!argv || argc < 1)
        return true;
    mProgram = argv[0] ? argv[0] : "";
    for (int i = 1; i < argc && argv[i]; ++i) {
        const char* word = argv[i];
        if (strcmp(word, "--") == 0) {
            for (++i; i < argc && argv[i]; ++i)
                if (!handleArgument(argv[i]))
                    return false;
            return true;
        }
        if (word[0] != '-' || word[1] == '\0') {
            if (!handleArgument(word))
                return false;
            continue;
        }

        std::string name;
        const char* inlineArg = nullptr;
        if (word[1] == '-') {
            name = word + 2;
            const size_t eq = name.find('=');
            if (eq != std::string::npos) {
                inlineArg = word + 2 + eq + 1;
                name.erase(eq);
            }
        } else {
            name.assign(1, word[1]);
            if (word[2])
                inlineArg = word + 2;
        }
        const Option* option = find(name);
        if (!option) {
            fprintf(stderr, "%s: unknown option '%s'\n", mProgram.c_str(), word);
            printUsage();
            return false;
        }
        const char* argument = nullptr;
        if (option->hasArgument) {
            if (inlineArg) {
                argument = inlineArg;
            } else if (i + 1 < argc && argv[i + 1]) {
                argument = argv[++i];
            } else {
                fprintf(stderr, "%s: option '%s' needs an argument\n", mProgram.c_str(), word);
                printUsage();
                return false;
            }
        } else if (inlineArg) {
            fprintf(stderr, "%s: option '%s' takes no argument\n", mProgram.c_str(), word);
            printUsage();
            return false;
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
