// pavo_standin: the client application as the updater meets it, for the
// updater's tests and runs. Installed under the name "pavo" it is what an
// update stops. It says it is alive at start and on every ping, prints the
// update offers it hears as "offer NAME", and answers them as told:
//
// usage: pavo_standin [--answer accept|decline|none] [--language KEY]
//   accept: "IPC Update Accepted Event" with KEY (the user's language, as
//   the client names it: "Common.English", "Common.Spanish",
//   "Common.Portuguese"; none when not given); decline: "IPC Update
//   Declined Event"; none (the default): no answer, as a user who does not
//   react.
//
// "ready" tells that the subscriptions stand. Runs until SIGTERM or SIGINT.

#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/EventDispatcher.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum class Answer { kNone, kAccept, kDecline };

void line(const std::string& text)
{
    printf("%s\n", text.c_str());
    fflush(stdout);
}

class StandIn final : public IStatusUpdateListener
{
public:
    StandIn(StatusManager* manager, Answer answer, std::string language)
        : mManager(manager), mAnswer(answer), mLanguage(std::move(language))
    {
    }

    void notifyEventPosted(std::string name, std::string) override
    {
        if (name == pavo_status::kIPCPingPavoEvent) {
            mManager->postEvent(pavo_status::kIPCPavoAliveEvent, "", 0);
            return;
        }
        line("offer " + name);
        if (mAnswer == Answer::kAccept)
            mManager->postEvent(pavo_status::kIPCUpdateAcceptedEvent, mLanguage, 0);
        else if (mAnswer == Answer::kDecline)
            mManager->postEvent(pavo_status::kIPCUpdateDeclinedEvent, "", 0);
    }

private:
    StatusManager* mManager;
    const Answer mAnswer;
    const std::string mLanguage;
};

int usage()
{
    fprintf(stderr, "usage: pavo_standin [--answer accept|decline|none] [--language KEY]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    Answer answer = Answer::kNone;
    std::string language;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc)
            return usage();
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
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
    StandIn standIn(manager, answer, language);
    manager->registerListener(&standIn, &thread);
    manager->registerForEvent(&standIn, EventKeys{pavo_status::kIPCPingPavoEvent,
                                                  pavo_status::kIPCUpdateAvaliableEvent,
                                                  pavo_status::kIPCUrgentUpdateAvaliableEvent});
    manager->postEvent(pavo_status::kIPCPavoAliveEvent, "", 0);
    manager->sync(5000);
    line("ready");

    int received = 0;
    sigwait(&stop, &received);
    manager->unregisterListener(&standIn);
    thread.shutdown();
    return 0;
}
