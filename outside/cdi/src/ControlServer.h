#pragma once

#include "kz/Selector.h"

#include <string>
#include <vector>

namespace cdisim {

class Simulator;

// The control socket of one process's simulator: a Unix stream socket on
// which the control tool sends one command line and reads the answer
// ("ok" or "error", then the command's text). Served on the simulator's
// own thread.
class ControlServer : public Tolvane::SelectorListener
{
public:
    ControlServer(Simulator& sim, Tolvane::Selector& selector);
    ~ControlServer() override;

    // Listens on path (its folder is made); false when it cannot (logged).
    bool start(const std::string& path);
    void stop();
    const std::string& path() const { return mPath; }

    void processFileEvents(int fd, short events, void* data) override;

private:
    void serve(int client);

    Simulator& mSim;
    Tolvane::Selector& mSelector;
    std::string mPath;
    int mFd;
};

// Splits a command line at blanks.
std::vector<std::string> splitWords(const std::string& line);

} // namespace cdisim
