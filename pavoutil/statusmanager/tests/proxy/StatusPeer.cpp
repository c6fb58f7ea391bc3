// A process of the box, as far as statuses go: it takes commands on its
// standard input, one per line with fields separated by '|', and reports on
// its standard output, one line per report. The proxy tests run two of these
// beside a real brokerd.
//
// Commands:
//   watch|key...            subscribe; the first callback reports the current values
//   watchEvent|name         subscribe to an event; "ok" once registered
//   post|key|value          post one status
//   postMany|key=value...   post several statuses at once
//   event|name|value|ms     post an event from this (non-manager) thread
//   get|key                 "value|key|value"
//   loop|key|tag|ms         post key=<tag>-<n> and read it back every ms
//   tag|tag                 the loop's values carry the new tag from now on
//   stop                    "loop|<rounds>|<longest request ms>|<failed reads>"
//   quit
// Reports: "starting", "ready", "status|k=v|...", "event|name|value", and
// "log|<level>|<message>" for every log line of level 5 or below.
//
// Started as "status_peer post KEY VALUE" it posts the one status and ends
// at once, as a short-lived tool does: no reports, no wait.

#include "StatusManager.h"

#include "kz/EventDispatcher.h"
#include "kz/Log.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex gOutput;

void report(const std::string& line)
{
    std::lock_guard<std::mutex> guard(gOutput);
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

void forwardLog(int level, const char*, const char*, int, const char* message, void*)
{
    if (level <= 5)
        report("log|" + std::to_string(level) + "|" + message);
}

std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '|'))
        fields.push_back(field);
    return fields;
}

class Listener final : public IStatusUpdateListener
{
public:
    Listener() : mThread("PeerListener") {}
    ~Listener() override { mThread.shutdown(); }

    void notifyStatusChanged(StatusMap values) override
    {
        std::string line = "status";
        for (const auto& entry : values)
            line += "|" + entry.first + "=" + entry.second;
        report(line);
    }
    void notifyEventPosted(std::string name, std::string value) override
    {
        report("event|" + name + "|" + value);
    }

    Tolvane::EventThread* dispatcher() { return &mThread; }

private:
    Tolvane::EventThread mThread;
};

// Posts and reads back one key at a steady pace, noting the longest read.
class Loop
{
public:
    void start(StatusManager* manager, std::string key, std::string tag, int pauseMs)
    {
        mTag = tag;
        mThread = std::thread([=] { run(manager, key, pauseMs); });
    }
    void setTag(const std::string& tag)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mTag = tag;
    }
    std::string stop()
    {
        mStop = true;
        if (mThread.joinable())
            mThread.join();
        return "loop|" + std::to_string(mRounds) + "|" + std::to_string(mLongestMs) + "|" +
               std::to_string(mFailedReads);
    }

private:
    void run(StatusManager* manager, const std::string& key, int pauseMs)
    {
        for (unsigned n = 0; !mStop; ++n) {
            std::string value;
            {
                std::lock_guard<std::mutex> guard(mLock);
                value = mTag + "-" + std::to_string(n);
            }
            manager->postStatus(key, value);
            const auto start = std::chrono::steady_clock::now();
            if (manager->getClientInfoValue(key).empty())
                ++mFailedReads;
            const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count();
            if (took > mLongestMs)
                mLongestMs = took;
            ++mRounds;
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
    }

    std::mutex mLock;
    std::string mTag;
    std::thread mThread;
    std::atomic<bool> mStop{false};
    unsigned mRounds = 0;
    long long mLongestMs = 0;
    unsigned mFailedReads = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "post") {
        StatusManager::getInstance(false)->postStatus(argv[2], argv[3]);
        return 0;
    }
    logging_set_sink(forwardLog, nullptr);
    report("starting");
    StatusManager* manager = StatusManager::getInstance(false);
    report("ready");

    Listener listener;
    bool registered = false;
    Loop loop;
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::vector<std::string> f = split(line);
        if (f.empty())
            continue;
        const std::string& command = f[0];
        if ((command == "watch" || command == "watchEvent") && !registered) {
            manager->registerListener(&listener, listener.dispatcher());
            registered = true;
        }
        if (command == "watch") {
            manager->registerForStatus(&listener, StatusKeys(f.begin() + 1, f.end()));
        } else if (command == "watchEvent" && f.size() == 2) {
            manager->registerForEvent(&listener, f[1]);
            manager->sync(-1);   // returns once the registration has run
            report("ok");
        } else if (command == "post" && f.size() == 3) {
            manager->postStatus(f[1], f[2]);
        } else if (command == "postMany") {
            StatusMap values;
            for (size_t i = 1; i < f.size(); ++i) {
                const size_t eq = f[i].find('=');
                values[f[i].substr(0, eq)] = eq == std::string::npos ? "" : f[i].substr(eq + 1);
            }
            manager->postStatus(values);
        } else if (command == "event" && f.size() == 4) {
            manager->postEvent(f[1], f[2], static_cast<uint32_t>(std::stoul(f[3])));
        } else if (command == "get" && f.size() == 2) {
            report("value|" + f[1] + "|" + manager->getClientInfoValue(f[1]));
        } else if (command == "loop" && f.size() == 4) {
            loop.start(manager, f[1], f[2], std::stoi(f[3]));
        } else if (command == "tag" && f.size() == 2) {
            loop.setTag(f[1]);
        } else if (command == "stop") {
            report(loop.stop());
        } else if (command == "quit") {
            break;
        } else {
            report("unknown|" + line);
        }
    }
    loop.stop();
    if (registered)
        manager->unregisterListener(&listener);
    report("bye");
    // The manager lives until the process ends; its threads are not wound
    // down by static destructors.
    _exit(0);
}
