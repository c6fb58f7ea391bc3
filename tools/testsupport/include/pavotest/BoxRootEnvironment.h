#pragma once

// A simulated box of the test binary's own: a fresh temporary root for every
// box path, so nothing the code under test asks of the platform reads or
// writes the machine's own files. Registered once per binary:
//
//   inline ::testing::Environment* const kBox = pavo_test::addBoxRoot("pavohttp");

#include "TempBoxRoot.h"

#include "kz/BoxPath.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace pavo_test {

class BoxRootEnvironment : public ::testing::Environment
{
public:
    // `afterRoot` runs once the root is set, for what the binary's tests
    // need on every box (a process status manager, say).
    BoxRootEnvironment(std::string name, std::function<void()> afterRoot)
        : mName(std::move(name)), mAfterRoot(std::move(afterRoot))
    {
    }

    void SetUp() override
    {
        mRoot.emplace(mName);
        ASSERT_FALSE(mRoot->path().empty());
        if (mAfterRoot)
            mAfterRoot();
    }

    void TearDown() override
    {
        Tolvane::setBoxRoot("");
        mRoot.reset();
    }

private:
    std::string mName;
    std::function<void()> mAfterRoot;
    std::optional<TempBoxRoot> mRoot;
};

inline ::testing::Environment* addBoxRoot(const std::string& name, std::function<void()> afterRoot = {})
{
    return ::testing::AddGlobalTestEnvironment(new BoxRootEnvironment(name, std::move(afterRoot)));
}

} // namespace pavo_test
