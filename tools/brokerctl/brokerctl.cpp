// brokerctl: the box's broker from a shell, through the status link as any
// process of the box uses it.
//
//   brokerctl post NAME [VALUE [DELAY_MS]]   post an event
//   brokerctl set KEY VALUE [KEY VALUE...]   post statuses, in this order
//   brokerctl print KEY...                   "KEY=VALUE" for each status
//   brokerctl wait NAME [SECONDS]            wait for one event, print
//                                            "NAME=VALUE"; exit 1 at the time-out
//   brokerctl watch NAME...                  print every such event and
//                                            status change as "event NAME=VALUE"
//                                            and "status KEY=VALUE" until killed
//   brokerctl follow SECONDS KEY...          what a supervisor of the box hears:
//                                            each status as it is and as it
//                                            changes ("status KEY=VALUE"), and,
//                                            every SECONDS, an ask of the broker
//                                            ("answered", or "unanswered" when
//                                            no answer came within SECONDS) and
//                                            a ping of the updater, whose answers
//                                            print as "event IPC Updater Alive
//                                            Event="; until killed
//   brokerctl responder                      play the updater and the watchdog:
//                                            answer the client's low-power
//                                            and download-count requests,
//                                            report a reboot request
//   brokerctl --connect-wait SECONDS COMMAND ...
//                                            the same, waiting that long for
//                                            a broker to take the connection
//
// Each printed line is written at once; "ready" tells that the subscriptions
// of wait, watch and responder stand. "brokerctl help" lists the commands.
// With no broker listening, every command ends soon with one line that
// names the address tried; a script that starts the broker beside it, or
// a test peer on a loaded machine, gives it longer with --connect-wait.

#include "StatusManager.h"
#include "StatusManagerProxy.h"
#include "StatusNames.h"

#include "kz/EventDispatcher.h"
#include "kz/Log.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// How long a command waits for a broker to take its connection: the broker
// runs on this box or not at all, and a user waits at the prompt.
constexpr int kConnectWaitMs = 1000;
// The longest --connect-wait taken, in seconds: an hour is longer than any
// caller waits for "ready".
constexpr unsigned long kMostConnectWaitSeconds = 3600;
// How long a command waits for a broker that took its connection to answer:
// a loaded machine may be slow, and only a broker that stopped answering
// waits it out.
constexpr int kAnswerWaitMs = 60000;

void line(const std::string& text)
{
    printf("%s\n", text.c_str());
    fflush(stdout);
}

// Prints what it hears; in responder mode answers the low-power request.
class Listener final : public IStatusUpdateListener
{
public:
    Listener(StatusManager* manager, bool respond) : mManager(manager), mRespond(respond) {}

    void notifyStatusChanged(StatusMap values) override
    {
        for (const auto& entry : values)
            line("status " + entry.first + "=" + entry.second);
    }

    void notifyEventPosted(std::string name, std::string value) override
    {
        line("event " + name + "=" + value);
        if (mRespond && name == pavo_status::kIPCEnterLowPowerEvent) {
            mManager->postEvent(pavo_status::kIPCEnterLowPowerResponseEvent, "", 0);
            line("answered " + name);
        } else if (mRespond && name == pavo_status::kIPCClearDownloadCountEvent) {
            mManager->postEvent(pavo_status::kSoftwareDownloadCountClearedEvent, "", 0);
            line("answered " + name);
        } else if (mRespond && name == pavo_status::kIPCWatchdogRebootEvent) {
            line("reboot requested (the simulated box does not reboot)");
        }
        std::lock_guard<std::mutex> guard(mLock);
        mLast = name + "=" + value;
        ++mCount;
        mHeard.notify_all();
    }

    // True when an event came within the time; its text in `event`.
    bool waitForEvent(unsigned seconds, std::string& event)
    {
        std::unique_lock<std::mutex> lock(mLock);
        const bool heard = mHeard.wait_for(lock, std::chrono::seconds(seconds), [this] { return mCount > 0; });
        event = mLast;
        return heard;
    }

private:
    StatusManager* mManager;
    bool mRespond;
    std::mutex mLock;
    std::condition_variable mHeard;
    std::string mLast;
    unsigned mCount = 0;
};

void printUsage(FILE* to)
{
    fprintf(to,
            "usage: brokerctl [--connect-wait SECONDS] COMMAND [ARGUMENTS]\n"
            "  post NAME [VALUE [DELAY_MS]]  post an event\n"
            "  set KEY VALUE [KEY VALUE...]  post statuses, in this order\n"
            "  print KEY...                  print \"KEY=VALUE\" for each status\n"
            "  wait NAME [SECONDS]           wait for one event and print \"NAME=VALUE\";\n"
            "                                exit 1 at the time-out (60 s unless given)\n"
            "  watch NAME...                 print each such event and status change\n"
            "                                until stopped\n"
            "  follow SECONDS KEY...         print the statuses and their changes, and every\n"
            "                                SECONDS ask the broker (\"answered\" or\n"
            "                                \"unanswered\") and ping the updater, until stopped\n"
            "  responder                     play the updater and the watchdog\n"
            "  help                          this text\n"
            "--connect-wait: how long to wait for a broker to take the connection\n"
            "                (1 s unless given)\n");
}

int usage()
{
    printUsage(stderr);
    return 2;
}

// Whether the words make a command this tool takes, before anything waits
// for the broker.
bool wellFormed(const std::string& command, int argc)
{
    return (command == "post" && argc >= 3 && argc <= 5) || (command == "set" && argc >= 4 && argc % 2 == 0) ||
           (command == "print" && argc >= 3) || (command == "wait" && (argc == 3 || argc == 4)) ||
           (command == "watch" && argc >= 3) || (command == "follow" && argc >= 4) ||
           (command == "responder" && argc == 2);
}

// Runs until SIGINT or SIGTERM (blocked in every thread since main began),
// the listener's thread doing the work.
int runUntilStopped(StatusManager* manager, Listener& listener, const sigset_t& stopSignals)
{
    int received = 0;
    sigwait(&stopSignals, &received);
    manager->unregisterListener(&listener);
    return 0;
}

// Until SIGINT or SIGTERM: every period an ask of the broker, bounded by the
// period, and a ping of the updater, whose answer the listener prints. A
// broker that does not answer is asked again on a fresh connection.
int followUntilStopped(StatusManager* manager, Listener& listener, const sigset_t& stopSignals, int periodMs)
{
    const timespec period = {periodMs / 1000, 0};
    while (sigtimedwait(&stopSignals, nullptr, &period) < 0) {
        manager->postEvent(pavo_status::kIPCPingUpdaterEvent, "", 0);
        line(manager->sync(periodMs) ? "answered" : "unanswered");
    }
    manager->unregisterListener(&listener);
    return 0;
}

// "ready" promises that the subscriptions stand: the broker has answered
// everything asked before, and what it publishes from then on reaches us.
bool subscribed(StatusManagerProxy* proxy)
{
    if (!proxy->sync(kAnswerWaitMs)) {
        fprintf(stderr, "brokerctl: the broker at %s did not confirm the subscriptions\n",
                StatusManagerProxy::requestEndpoint());
        return false;
    }
    if (!proxy->waitForNotifications(kAnswerWaitMs)) {
        fprintf(stderr, "brokerctl: the broker at %s answers but its notifications do not reach us\n",
                StatusManagerProxy::requestEndpoint());
        return false;
    }
    return true;
}

// Whole seconds from 1 to kMostConnectWaitSeconds, digits only.
bool parseSeconds(const char* text, int& ms)
{
    if (!*text || strspn(text, "0123456789") != strlen(text) || strlen(text) > 4)
        return false;
    const unsigned long seconds = strtoul(text, nullptr, 10);
    if (seconds == 0 || seconds > kMostConnectWaitSeconds)
        return false;
    ms = static_cast<int>(seconds * 1000);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int connectWaitMs = kConnectWaitMs;
    if (argc >= 2 && strcmp(argv[1], "--connect-wait") == 0) {
        if (argc < 3 || !parseSeconds(argv[2], connectWaitMs))
            return usage();
        // The command's words then stand where they stand without it.
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    if (argc == 2 && (command == "help" || command == "-h" || command == "--help")) {
        printUsage(stdout);
        return 0;
    }
    if (!wellFormed(command, argc))
        return usage();
    // Blocked before any thread starts, so that only sigwait takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (command == "watch" || command == "responder" || command == "follow")
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // What the status link logs is for the box's logs; this tool says in its
    // own words what failed.
    logging_set_file(nullptr);
    StatusManagerProxy::setProcessConnectWait(connectWaitMs);
    StatusManager* manager = StatusManager::getInstance(false);
    auto* proxy = dynamic_cast<StatusManagerProxy*>(manager);
    if (!proxy || !proxy->answeredAtStart()) {
        fprintf(stderr, "brokerctl: no broker answers at %s\n", StatusManagerProxy::requestEndpoint());
        return 1;
    }

    if (command == "post") {
        const uint32_t delay = argc == 5 ? static_cast<uint32_t>(strtoul(argv[4], nullptr, 10)) : 0;
        manager->postEvent(argv[2], argc >= 4 ? argv[3] : "", delay);
        return manager->sync(kAnswerWaitMs) ? 0 : 1;
    }
    if (command == "set") {
        for (int i = 2; i + 1 < argc; i += 2)
            manager->postStatus(argv[i], argv[i + 1]);
        return manager->sync(kAnswerWaitMs) ? 0 : 1;
    }
    if (command == "print") {
        // An absent status and an absent broker both read as empty: only
        // the broker's answer tells them apart.
        if (!manager->sync(kAnswerWaitMs)) {
            fprintf(stderr, "brokerctl: the broker at %s stopped answering; no status read\n",
                    StatusManagerProxy::requestEndpoint());
            return 1;
        }
        for (int i = 2; i < argc; ++i)
            line(std::string(argv[i]) + "=" + manager->getClientInfoValue(argv[i]));
        return 0;
    }

    int periodMs = 0;
    if (command == "follow" && !parseSeconds(argv[2], periodMs))
        return usage();
    Tolvane::EventThread thread("brokerctl");
    const bool respond = command == "responder";
    Listener listener(manager, respond);
    int result = 0;
    if (command == "wait") {
        manager->registerListener(&listener, &thread);
        manager->registerForEvent(&listener, argv[2]);
        result = 1;
        if (subscribed(proxy)) {
            line("ready");
            std::string event;
            const unsigned seconds = argc == 4 ? static_cast<unsigned>(strtoul(argv[3], nullptr, 10)) : 60;
            result = listener.waitForEvent(seconds, event) ? 0 : 1;
        }
        manager->unregisterListener(&listener);
    } else {   // watch, follow or responder
        EventKeys names;
        StatusKeys keys;
        const bool follow = command == "follow";
        if (follow) {
            names.push_back(pavo_status::kIPCUpdaterAliveEvent);
            for (int i = 3; i < argc; ++i)
                keys.push_back(argv[i]);
        }
        if (respond) {
            names.push_back(pavo_status::kIPCEnterLowPowerEvent);
            names.push_back(pavo_status::kIPCWatchdogRebootEvent);
            names.push_back(pavo_status::kIPCClearDownloadCountEvent);
        }
        for (int i = 2; i < argc && !follow; ++i) {
            names.push_back(argv[i]);
            keys.push_back(argv[i]);
        }
        manager->registerListener(&listener, &thread);
        manager->registerForEvent(&listener, names);
        if (!keys.empty())
            manager->registerForStatus(&listener, keys);
        result = 1;
        if (subscribed(proxy)) {
            line("ready");
            if (follow) {
                for (const std::string& key : keys)
                    line("status " + key + "=" + manager->getClientInfoValue(key));
                result = followUntilStopped(manager, listener, stopSignals, periodMs);
            } else {
                result = runUntilStopped(manager, listener, stopSignals);
            }
        }
    }
    thread.shutdown();
    return result;
}
