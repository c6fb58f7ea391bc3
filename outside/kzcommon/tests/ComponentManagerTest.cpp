/*
 * Loads demo modules through the component manager and checks how their services and classes are
 * found, created, unregistered and unloaded. The fixture loads the demo library before each test
 * and unregisters its two services afterwards, because the manager is reached through a global
 * accessor and its registrations must not leak into the next test. Two kinds of evidence are used
 * besides return codes: captured log lines, which show when objects die and modules unload, and
 * dlopen with RTLD_NOLOAD, which shows whether a library is still mapped. The last test bypasses
 * the manager and calls a module's entry point directly.
 */
#include "DemoService.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/KZCOM.h"
#include "kz/Log.h"
#include "kz/ModuleBase.h"
#include "kz/SmartPtr.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

const std::string kDemoPath = std::string(DEMO_MODULE_DIR) + "/" + DEMO_MODULE_FILE;

// RTLD_NOLOAD loads nothing and gives a handle only if the library is already in the process. That
// handle counts as one more reference, so it must be closed again, or the probe itself would keep
// the library mapped and spoil the unload checks.
bool demoLibraryMapped()
{
    void* handle = dlopen(kDemoPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// The log lines of the test, as "file|message".
class LogCapture
{
public:
    // The logger gets a raw pointer to this object, so the destructor has to take the sink away
    // before the lines and the lock are gone.
    LogCapture() { logging_set_sink(&LogCapture::sink, this); }
    ~LogCapture() { logging_set_sink(nullptr, nullptr); }

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mLines;
    }
    bool has(const std::string& line)
    {
        // Works on the snapshot from lines(), which takes the lock itself. Holding mLock here as
        // well would deadlock, since std::mutex is not recursive.
        for (const std::string& l : lines())
            if (l == line)
                return true;
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mLines.clear();
    }

private:
    // Static, so it can serve as a plain function pointer; the object comes back through self. The
    // level number goes in front, giving lines such as "4|/DemoModule.cpp|demo: hello gone", and
    // has() compares the whole line.
    static void sink(int level, const char*, const char* file, int, const char* message, void* self)
    {
        LogCapture* capture = static_cast<LogCapture*>(self);
        std::lock_guard<std::mutex> guard(capture->mLock);
        capture->mLines.push_back(std::to_string(level) + "|" + file + "|" + message);
    }
    std::mutex mLock;
    std::vector<std::string> mLines;
};

// mLog is a member, so it is listening before SetUp loads the module and still listening while
// TearDown unregisters.
class ComponentManager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mManager->setModuleDirectory(DEMO_MODULE_DIR);
        ASSERT_EQ(KZCOM::kOk, mManager->loadLibrary(DEMO_MODULE_FILE));
    }
    void TearDown() override
    {
        // The results are ignored because a test may already have unregistered either service, in
        // which case the answer is kNotFound.
        mManager->unregisterService("DemoGreeter");
        mManager->unregisterService("DemoCounter");
        mManager->setModuleDirectory("");
    }

    KZCOM::IComponentManager* mManager = KZCOM::getComponentManager();
    LogCapture mLog;
};

TEST_F(ComponentManager, ServiceIsFoundByNameAndInterface)
{
    EXPECT_TRUE(demoLibraryMapped());
    // Starts at -1 so that a helper which never wrote the code could not pass for success.
    KZCOM::ErrorCode error = -1;
    Tolvane::SmartPtr<demo::IGreeter> greeter;
    // Only the service is named here. The interface asked for comes from the SmartPtr that the
    // helper is assigned to, which is how "demo::IWidget" gets into the log line of the failed
    // lookups below.
    greeter = KZCOM::GetServiceHelper("DemoGreeter", &error, true);
    ASSERT_TRUE(greeter != nullptr);
    EXPECT_EQ(KZCOM::kOk, error);
    EXPECT_STREQ("hello", greeter->greet());

    // A second load of the same file changes nothing.
    EXPECT_EQ(KZCOM::kOk, mManager->loadLibrary(kDemoPath.c_str()));
    Tolvane::SmartPtr<demo::IGreeter> again;
    again = KZCOM::GetServiceHelper("DemoGreeter");
    // A service is one shared object, so both lookups give the same pointer, unlike a class, which
    // makes a new object for each request.
    EXPECT_TRUE(again == greeter);
}

TEST_F(ComponentManager, FailedLookupsLogOnlyWhenAsked)
{
    struct Case {
        const char* name;
        bool service;   // else a class
        bool log;
        KZCOM::ErrorCode error;
    };
    // Each kind of failure must report its code whether or not it is logged, and the two codes
    // tell a missing name from an object that lacks the interface.
    const Case cases[] = {
        {"DemoGreeter", true, true, KZCOM::kNoInterface},   // there, but not a widget
        {"DemoGreeter", true, false, KZCOM::kNoInterface},
        {"NoSuchService", true, true, KZCOM::kNotFound},
        {"NoSuchClass", false, true, KZCOM::kNotFound},
        {"NoSuchClass", false, false, KZCOM::kNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed between cases: the first DemoGreeter case logs exactly the line that the second
        // expects to be absent.
        mLog.clear();
        KZCOM::ErrorCode error = -1;
        Tolvane::SmartPtr<demo::IWidget> widget;
        if (c.service)
            widget = KZCOM::GetServiceHelper(c.name, &error, c.log);
        else
            widget = KZCOM::CreateInstanceHelper(c.name, &error, c.log);
        EXPECT_TRUE(widget == nullptr);
        EXPECT_EQ(c.error, error);
        // The text says CreateInstance for services too, so one expected line fits both helpers.
        const std::string expected =
            std::string("1|/ComponentManagerUtils|Failed to CreateInstance cid ") + c.name + " iid demo::IWidget";
        EXPECT_EQ(c.log, mLog.has(expected));
    }
}

TEST_F(ComponentManager, ClassFactoryMakesANewObjectEachTime)
{
    Tolvane::SmartPtr<demo::IWidget> first;
    first = KZCOM::CreateInstanceHelper("DemoWidget", nullptr, true);
    Tolvane::SmartPtr<demo::IWidget> second;
    second = KZCOM::CreateInstanceHelper("DemoWidget", nullptr, true);
    ASSERT_TRUE(first != nullptr && second != nullptr);
    EXPECT_NE(first->serial(), second->serial());
}

TEST_F(ComponentManager, LastServiceUnloadsTheModuleAndClosesTheLibrary)
{
    // Nobody else holds the greeter, so unregistering it drops the last reference and its farewell
    // is logged at once. The module goes only after its second service, when unregisterServices
    // runs and the library is closed.
    EXPECT_EQ(KZCOM::kOk, mManager->unregisterService("DemoGreeter"));
    EXPECT_TRUE(mLog.has("4|/DemoModule.cpp|demo: hello gone"));
    EXPECT_FALSE(mLog.has("4|/DemoModule.cpp|demo: unregisterServices"));
    EXPECT_TRUE(demoLibraryMapped());   // its other service still stands

    EXPECT_EQ(KZCOM::kOk, mManager->unregisterService("DemoCounter"));
    EXPECT_TRUE(mLog.has("4|/DemoModule.cpp|demo: counter gone"));
    EXPECT_TRUE(mLog.has("4|/DemoModule.cpp|demo: unregisterServices"));
    EXPECT_FALSE(demoLibraryMapped());
    EXPECT_EQ(KZCOM::kNotFound, mManager->unregisterService("DemoCounter"));

    // And it loads again.
    ASSERT_EQ(KZCOM::kOk, mManager->loadLibrary(DEMO_MODULE_FILE));
    Tolvane::SmartPtr<demo::IGreeter> greeter;
    greeter = KZCOM::GetServiceHelper("DemoGreeter");
    EXPECT_TRUE(greeter != nullptr);
}

TEST_F(ComponentManager, LibraryStaysWhileACallerStillHoldsItsService)
{
    Tolvane::SmartPtr<demo::IGreeter> greeter;
    greeter = KZCOM::GetServiceHelper("DemoGreeter");
    ASSERT_TRUE(greeter != nullptr);
    mManager->unregisterService("DemoGreeter");
    mManager->unregisterService("DemoCounter");
    EXPECT_TRUE(mLog.has("4|/DemoModule.cpp|demo: unregisterServices"));
    EXPECT_TRUE(demoLibraryMapped());   // closing it would pull the code from under the caller
    EXPECT_STREQ("hello", greeter->greet());
    // This drops the last reference. The farewell checked next is logged from the demo module's
    // own source, so the library has to be mapped at this point for the object to be destroyed.
    greeter = nullptr;
    EXPECT_TRUE(mLog.has("4|/DemoModule.cpp|demo: hello gone"));
}

TEST_F(ComponentManager, RegistrationByNameIsUnique)
{
    // The refused object is released at once (ASan would see it leak otherwise).
    struct Plain : KZCOM::ModuleBase {
        Plain() : ModuleBase("Plain") {}
        KZCOM::ErrorCode registerServices() override { return 0; }
        KZCOM::ErrorCode unregisterServices() override { return 0; }
    };
    // The manager takes over the new object whether it accepts or refuses it, so the caller keeps
    // no pointer and must not release it.
    EXPECT_EQ(KZCOM::kAlreadyRegistered, mManager->registerService("DemoGreeter", new Plain));
    EXPECT_EQ(KZCOM::kOk, mManager->registerService("Plain", new Plain));
    Tolvane::SmartPtr<KZCOM::IModule> plain;
    plain = KZCOM::GetServiceHelper("Plain");
    ASSERT_TRUE(plain != nullptr);
    EXPECT_STREQ("Plain", plain->getName());
    // Succeeds although plain still holds the object; unregistering removes the name, and the
    // object lives until that pointer lets go.
    EXPECT_EQ(KZCOM::kOk, mManager->unregisterService("Plain"));
    EXPECT_EQ(KZCOM::kNotFound, mManager->unregisterService("Plain"));
}

TEST(ComponentLoading, LibrariesThatAreNoModulesFail)
{
    KZCOM::IComponentManager* manager = KZCOM::getComponentManager();
    // A missing file and a library without the entry point give the same code, while an empty name
    // is rejected as an argument.
    EXPECT_EQ(KZCOM::kLoadFailed, manager->loadLibrary("libno_such_module.so"));
    EXPECT_EQ(KZCOM::kLoadFailed, manager->loadLibrary("libkzcommon.so"));   // no KZCOM_GetModule
    EXPECT_EQ(KZCOM::kInvalidArgument, manager->loadLibrary(""));
}

TEST(ComponentLoading, ModulePathFromTheEnvironment)
{
    // A copy in a folder of its own, so neither the module directory nor the
    // program's ../lib can be what finds it.
    char folder[] = "/tmp/kzmodXXXXXX";
    // mkdtemp replaces the six X's in place, so folder must be a writable array, and it holds the
    // real path from here on.
    ASSERT_TRUE(mkdtemp(folder));
    const std::string copy = std::string(folder) + "/" + DEMO_MODULE_FILE;
    std::filesystem::copy_file(kDemoPath, copy);

    LogCapture log;
    KZCOM::IComponentManager* manager = KZCOM::getComponentManager();
    manager->setModuleDirectory("");
    // The first entry does not exist, so the search must go on past it to the second one after the
    // colon.
    setenv("PAVO_MODULE_PATH", (std::string("/nonexistent:") + folder).c_str(), 1);
    EXPECT_EQ(KZCOM::kOk, manager->loadLibrary(DEMO_MODULE_FILE));
    unsetenv("PAVO_MODULE_PATH");
    // The logged path proves that the copy was loaded and not the library in the usual directory.
    EXPECT_TRUE(log.has("5|/ComponentManager.cpp|loaded module DemoModule from " + copy));
    EXPECT_EQ(KZCOM::kOk, manager->unregisterService("DemoGreeter"));
    EXPECT_EQ(KZCOM::kOk, manager->unregisterService("DemoCounter"));

    // A null handle shows the copy was unmapped after its last service went, before its folder is
    // deleted.
    void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(nullptr, handle);
    std::filesystem::remove_all(folder);
}

// A module of classes only is never unloaded (objects its factories made may
// outlive their class), so loading it again after its class was unregistered
// must register the class again, however often that happens in one process.
TEST(ComponentLoading, ModuleOfClassesLoadsUnloadsAndLoadsAgain)
{
    LogCapture log;
    KZCOM::IComponentManager* manager = KZCOM::getComponentManager();
    manager->setModuleDirectory(DEMO_MODULE_DIR);
    Tolvane::SmartPtr<demo::IWidget> survivor;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(KZCOM::kOk, manager->loadLibrary(DEMO_CLASS_MODULE_FILE));
        ASSERT_EQ(KZCOM::kOk, manager->loadLibrary(DEMO_CLASS_MODULE_FILE));   // changes nothing
        Tolvane::SmartPtr<demo::IWidget> widget;
        widget = KZCOM::CreateInstanceHelper("DemoLoneWidget", nullptr, true);
        ASSERT_TRUE(widget != nullptr);
        // Keeps the first round's object alive through the later rounds, across every
        // unregistering of its class.
        if (!survivor)
            survivor = widget;

        EXPECT_EQ(KZCOM::kOk, manager->unregisterClass("DemoLoneWidget"));
        KZCOM::ErrorCode error = KZCOM::kOk;
        // The failed lookup must also empty widget, which still holds this round's object, and
        // overwrite the kOk set above.
        widget = KZCOM::CreateInstanceHelper("DemoLoneWidget", &error);
        EXPECT_TRUE(widget == nullptr);
        EXPECT_EQ(KZCOM::kNotFound, error);
    }
    // This warning would appear if the second load in a round tried to register the class again.
    EXPECT_FALSE(log.has("2|/ComponentManager.cpp|class DemoLoneWidget is already registered"));
    EXPECT_EQ(1, survivor->serial());   // its code is still there
    manager->setModuleDirectory("");
}

TEST(ModuleEntry, EachCallMakesANewModuleThatAnswersItsInterfaces)
{
    void* handle = dlopen(kDemoPath.c_str(), RTLD_NOW);
    ASSERT_TRUE(handle) << dlerror();
    auto getModule = reinterpret_cast<KZCOM::IModule* (*)()>(dlsym(handle, "KZCOM_GetModule"));
    ASSERT_TRUE(getModule);
    KZCOM::IModule* a = getModule();
    KZCOM::IModule* b = getModule();
    EXPECT_NE(a, b);
    EXPECT_STREQ("DemoModule", a->getName());

    struct Case {
        const char* iid;
        bool found;
    };
    const Case cases[] = {{"ISupports", true}, {"IModule", true}, {"demo::IGreeter", false}, {"", false}};
    // The entry point hands out a module with no references yet, so the first AddRef makes the
    // count 1.
    EXPECT_EQ(1, a->AddRef());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iid);
        KZCOM::ErrorCode error = -1;
        void* result = a->QueryInterface(c.iid, &error);
        EXPECT_EQ(c.found ? static_cast<void*>(a) : nullptr, result);
        EXPECT_EQ(c.found ? KZCOM::kOk : KZCOM::kNoInterface, error);
        // A null error pointer is allowed either way.
        void* again = a->QueryInterface(c.iid, nullptr);
        EXPECT_EQ(result, again);
        if (result) {   // each answer added one reference
            // The count is 3 here, one from the AddRef above and one from each successful query,
            // so two releases bring it back to 1 for the next case.
            EXPECT_EQ(2, a->Release());
            EXPECT_EQ(1, a->Release());
        }
    }
    EXPECT_EQ(0, a->Release());   // deleted
    // Takes b from 0 to 1 and back, which deletes it. That has to happen before dlclose, as its
    // code is in the library.
    b->AddRef();
    b->Release();
    dlclose(handle);
}

} // namespace
