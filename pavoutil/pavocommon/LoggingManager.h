#pragma once

#include "kz/Map.h"
#include "kz/Vector.h"

#include <cstdio>
#include <string>

// Changes how much each part of the system logs while the program runs: the
// log-level prompt ("kzlogging > ") reads lines of a module group, a source
// file or "all", then a level name; "off" alone or after a group sets level 0.
// Group names ignore letter case, level names do not.
//
// Threads: the tables are filled by the constructor and only read after;
// the prompt runs on the thread that calls userPrompt (the application's
// "user_prompt" selector) and blocks there reading its input. stopPrompt may
// come from any thread.
class LoggingManager
{
public:
    static constexpr size_t kLineMax = 127;
    static constexpr size_t kNameMax = 63;
    static constexpr size_t kLevelMax = 15;

    // The process's manager, created on first use; it sets every module to
    // level 0 before it returns. Never destroyed.
    static LoggingManager* getInstance();

    LoggingManager();   // a manager of its own: the process uses getInstance

    // A group sets each of its files in list order; anything else is handed
    // to the logging as it stands. Each name the logging does not know is
    // reported on standard output.
    void setLogLevel(const std::string& name, int level);

    // The prompt on standard input and output, until the input ends or
    // fails or stopPrompt is called.
    void userPrompt();
    void runPrompt(int inputFd, FILE* output);
    void stopPrompt();

    // Set by the prompt's "capture" command; read by nothing yet.
    static bool captureEnabled();

private:
    void buildTables();
    void setLogLevel(const std::string& name, int level, FILE* output);
    // One line of the prompt, already within its bounds.
    void handleLine(const std::string& line, FILE* output);
    const Tolvane::vector<std::string>* group(const std::string& name);

    Tolvane::map<std::string, Tolvane::vector<std::string>> mGroups;   // names compared without case
    Tolvane::map<std::string, int> mLevels;                            // exact names
    int mStopPipe[2];   // written by stopPrompt to end the prompt's wait
};
