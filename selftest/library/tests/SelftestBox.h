#pragma once

// What the self-test library's tests share: a fresh box root for each test
// process, files under it, the step clock, and children that run in
// namespaces of their own (a mount, a network, a process tree) so that what
// they mount, raise or kill stays there.

#include "pavotest/Eventually.h"
#include "pavotest/Prerequisite.h"

#include "kz/BoxPath.h"
#include "kz/Clock.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>

namespace selftest_test {

// A fresh box root under the machine's /tmp, "" when none could be made.
inline std::string makeBox()
{
    std::string pattern = "/tmp/selftest-box-XXXXXX";
    return mkdtemp(&pattern[0]) ? pattern : std::string();
}

// The process's own box, for what runs outside a test's box: a death test's
// child runs its test without the events that give each test a box, and
// would otherwise take the machine's own paths for the box's.
inline std::string gProcessBox;

class ProcessBox : public ::testing::Environment
{
public:
    void SetUp() override
    {
        gProcessBox = makeBox();
        Tolvane::setBoxRoot(gProcessBox);
    }

    void TearDown() override
    {
        Tolvane::setBoxRoot("");
        std::error_code ignored;
        if (!gProcessBox.empty())
            std::filesystem::remove_all(gProcessBox, ignored);
        gProcessBox.clear();
    }
};

// Every test gets a box of its own, also when one process runs them all:
// the self test's paths are fixed, so one test's files would be the next
// one's.
class FreshBoxPerTest : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart(const ::testing::TestInfo&) override
    {
        mRoot = makeBox();
        Tolvane::setBoxRoot(mRoot);
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        Tolvane::setBoxRoot(gProcessBox);
        std::error_code ignored;
        if (!mRoot.empty())
            std::filesystem::remove_all(mRoot, ignored);
        mRoot.clear();
    }

private:
    std::string mRoot;
};

inline const bool kFreshBoxes =
    (::testing::UnitTest::GetInstance()->listeners().Append(new FreshBoxPerTest),
     ::testing::AddGlobalTestEnvironment(new ProcessBox), true);

// The machine's path of a box path.
inline std::string boxFile(const std::string& path)
{
    return Tolvane::getBoxRoot() + path;
}

inline void writeBoxFile(const std::string& path, const std::string& text)
{
    const std::filesystem::path file = boxFile(path);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

inline std::string readBoxFile(const std::string& path)
{
    std::ifstream in(boxFile(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Advances the test clock until done, for waits whose start the test cannot
// see: the waiter reads the clock when it starts, so one advance made before
// that would be lost. false when it never got done.
inline bool advanceUntil(Tolvane::TestClock& clock, const std::atomic<bool>& done, unsigned stepMs)
{
    return pavo_test::eventually([&] {
        if (done)
            return true;
        clock.advance(stepMs);
        return false;
    }, 30000);
}

// Exit code of a child that could not enter its namespaces.
constexpr int kNoNamespace = 125;

inline int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 255;
}

// Runs body in a child process in new namespaces (unshare flags) and gives
// its exit code, 128 + n when signal n ended it. In a process namespace the
// body is not the namespace's first process, whose signals would be
// filtered: that one only waits, and takes every leftover with it.
inline int inChild(int flags, const std::function<int()>& body)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (flags && unshare(flags) != 0)
            _exit(kNoNamespace);
        if ((flags & CLONE_NEWNS) && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(kNoNamespace);
        if (!(flags & CLONE_NEWPID))
            _exit(body());
        const pid_t init = fork();
        if (init == 0) {
            const pid_t worker = fork();
            if (worker == 0)
                _exit(body());
            int status = 0;
            for (;;) {
                const pid_t done = wait(&status);
                if (done == worker)
                    _exit(exitCodeOf(status));
                if (done < 0)
                    _exit(255);
            }
        }
        int status = 0;
        waitpid(init, &status, 0);
        _exit(exitCodeOf(status));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        ;
    return exitCodeOf(status);
}

} // namespace selftest_test

// Ends the test with a missing prerequisite when the child could not enter
// its namespaces, else expects the child's exit code.
#define EXPECT_CHILD(expected, code)                                                              \
    do {                                                                                          \
        const int childCode_ = (code);                                                            \
        if (childCode_ == ::selftest_test::kNoNamespace)                                          \
            PAVO_MISSING_PREREQUISITE("cannot make namespaces here (unshare)");                  \
        EXPECT_EQ((expected), childCode_);                                                        \
    } while (0)

// In a child's body: returns code (and says why on stderr) unless cond holds.
#define CHILD_CHECK(code, cond)                                                                   \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            fprintf(stderr, "%s:%d: child check failed: %s\n", __FILE__, __LINE__, #cond);       \
            return (code);                                                                        \
        }                                                                                         \
    } while (0)
