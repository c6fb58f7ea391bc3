// pavo_standin: the client application as the updater meets it, for the
// updater's tests and runs. Installed under the name "pavo" it is what the
// boot supervisor starts and an update stops. It says it is alive at start
// and on every ping, prints the update offers it hears as "offer NAME", and
// answers them as told; each ping it hears prints "ping" ("ping
// unanswered" while it hangs):
//
// usage: pavo_standin [-l] [-e NAME] [--one-touch-standby]
//                     [--answer accept|decline|none] [--language KEY] [--hang]
//   -l, -e, --one-touch-standby: the client application's own options, as
//   the supervisor passes them; only recorded.
//   accept: "IPC Update Accepted Event" with KEY (the user's language, as
//   the client names it: "Common.English", "Common.Spanish",
//   "Common.Portuguese"; none when not given); decline: "IPC Update
//   Declined Event"; none (the default): no answer, as a user who does not
//   react.
//   --hang: never says it is alive and answers no ping, as a client that
//   hung at start.
//
// PAVO_STANDIN_OPTIONS in the environment adds options of its own (separated
// by spaces) to those of the command line: how a test configures the
// stand-in that the supervisor starts.
//
// Each start appends "PID ARGUMENTS..." to "/var/lib/pavo_standin/starts" under
// the box root, so a test sees every start and the command line it had.
//
// While it runs, the event "Stand-in Command" tells it what to do next:
//   hang         answer no more pings
//   answer       answer pings again
//   exit N       end with status N
//   low-power    post "IPC Enter Low Power Event"
//   hibernate    post "IPC Enter Hibernation Event"
//   wake         post "IPC Exit Hibernation Event"
//
// "ready" tells that the subscriptions stand. Runs until SIGTERM or SIGINT.

#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/BoxPath.h"
#include "kz/EventDispatcher.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char kCommandEvent[] = "Stand-in Command";
constexpr char kStartsFile[] = "/var/lib/pavo_standin/starts";
constexpr int kSubscribeWaitMs = 60000;

enum class Answer { kNone, kAccept, kDecline };

void line(const std::string& text)
{
    printf("%s\n", text.c_str());
    fflush(stdout);
}

class StandIn final : public IStatusUpdateListener
{
public:
    StandIn(StatusManager* manager, Answer answer, std::string language, bool hang)
        : mManager(manager), mAnswer(answer), mLanguage(std::move(language)), mHang(hang)
    {
    }

    void notifyEventPosted(std::string name, std::string value) override
    {
        if (name == pavo_status::kIPCPingPavoEvent) {
            line(mHang ? "ping unanswered" : "ping");
            if (!mHang)
                mManager->postEvent(pavo_status::kIPCPavoAliveEvent, "", 0);
            return;
        }
        if (name == kCommandEvent) {
            command(value);
            return;
        }
        line("offer " + name);
        if (mAnswer == Answer::kAccept)
            mManager->postEvent(pavo_status::kIPCUpdateAcceptedEvent, mLanguage, 0);
        else if (mAnswer == Answer::kDecline)
            mManager->postEvent(pavo_status::kIPCUpdateDeclinedEvent, "", 0);
    }

    bool hangs() const { return mHang; }

private:
    void command(const std::string& text)
    {
        line("command " + text);
        if (text == "hang") {
            mHang = true;
        } else if (text == "answer") {
            mHang = false;
        } else if (text.compare(0, 5, "exit ") == 0) {
            fflush(stdout);
            _exit(atoi(text.c_str() + 5));
        } else if (text == "low-power") {
            mManager->postEvent(pavo_status::kIPCEnterLowPowerEvent, "", 0);
        } else if (text == "hibernate") {
            mManager->postEvent(pavo_status::kIPCEnterHibernationEvent, "", 0);
        } else if (text == "wake") {
            mManager->postEvent(pavo_status::kIPCExitHibernationEvent, "", 0);
        }
    }

    StatusManager* mManager;
    const Answer mAnswer;
    const std::string mLanguage;
    std::atomic<bool> mHang;
};

int usage()
{
    fprintf(stderr, "usage: pavo_standin [-l] [-e NAME] [--one-touch-standby] [--answer accept|decline|none]"
                    " [--language KEY] [--hang]\n");
    return 2;
}

void recordStart(const std::vector<std::string>& args)
{
    const std::string path = Tolvane::boxPath(kStartsFile);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::ostringstream text;
    text << getpid();
    for (const std::string& arg : args)
        text << " " << arg;
    std::ofstream(path, std::ios::app) << text.str() << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> given(argv + 1, argv + argc);
    recordStart(given);
    if (const char* extra = getenv("PAVO_STANDIN_OPTIONS")) {
        std::istringstream words(extra);
        for (std::string word; words >> word;)
            given.push_back(word);
    }

    Answer answer = Answer::kNone;
    std::string language;
    bool hang = false;
    for (size_t i = 0; i < given.size(); ++i) {
        const std::string& option = given[i];
        if (option == "-l" || option == "--one-touch-standby") {
            continue;
        } else if (option == "--hang") {
            hang = true;
            continue;
        }
        if (i + 1 >= given.size())
            return usage();
        const std::string& value = given[++i];
        if (option == "-e")
            continue;
        if (option == "--answer" && value == "accept")
            answer = Answer::kAccept;
        else if (option == "--answer" && value == "decline")
            answer = Answer::kDecline;
        else if (option == "--answer" && value == "none")
            answer = Answer::kNone;
        else if (option == "--language")
            language = value;
        else
            return usage();
    }

    // Blocked before any thread starts, so that only sigwait takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    StatusManager* manager = StatusManager::getInstance(false);
    Tolvane::EventThread thread("pavo_standin");
    StandIn standIn(manager, answer, language, hang);
    manager->registerListener(&standIn, &thread);
    manager->registerForEvent(&standIn, EventKeys{pavo_status::kIPCPingPavoEvent,
                                                  pavo_status::kIPCUpdateAvaliableEvent,
                                                  pavo_status::kIPCUrgentUpdateAvaliableEvent, kCommandEvent});
    if (!standIn.hangs())
        manager->postEvent(pavo_status::kIPCPavoAliveEvent, "", 0);
    // "ready" promises that the subscriptions stand; a loaded machine may
    // take long to confirm them, only a broker that stopped answering never.
    if (!manager->sync(kSubscribeWaitMs)) {
        fprintf(stderr, "pavo_standin: the broker did not confirm the subscriptions\n");
        manager->unregisterListener(&standIn);
        thread.shutdown();
        return 1;
    }
    line("ready");

    int received = 0;
    sigwait(&stop, &received);
    manager->unregisterListener(&standIn);
    thread.shutdown();
    return 0;
}
