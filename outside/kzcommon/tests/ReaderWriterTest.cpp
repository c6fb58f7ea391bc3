/*
 * Drives the readAll and writeAll loops of IReaderWriter with a stream whose results are scripted,
 * so partial transfers, an early end and errors come exactly when a case wants them. Each case
 * runs on a new stream and checks both the value returned and the number of single calls, which
 * shows where the loop stopped.
 */
#include "kz/IReaderWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Each call returns the next scripted result: a count of bytes moved, 0, or
// a negative error. Past the script: 0.
class ScriptedStream : public Tolvane::IReaderWriter
{
public:
    explicit ScriptedStream(std::vector<int> script) : mScript(std::move(script)) {}
    int read(void* buffer, int length) override
    {
        const int n = next(length);
        if (n > 0)
            memset(buffer, 'r', n);
        return n;
    }
    int write(const void*, int length) override { return next(length); }
    int close() override { return 0; }
    int calls = 0;

private:
    int next(int length)
    {
        ++calls;
        if (mNext >= mScript.size())
            return 0;
        const int n = mScript[mNext++];
        // Cuts an entry to the space asked for; negative values pass unchanged. Writing 10 with
        // {3, 3, 3, 3} moves 3 + 3 + 3 + 1.
        return n > length ? length : n;
    }
    std::vector<int> mScript;
    size_t mNext = 0;
};

} // namespace

TEST(IReaderWriter, ReadAllAndWriteAllLoopUntilDoneEndOrError)
{
    struct Case {
        const char* name;
        bool reading;
        std::vector<int> script;
        int length;
        // An error replaces the bytes already moved: {40, -7} gives -7, while {40, 0} gives 40.
        int result;
        int calls;
    };
    const Case cases[] = {
        {"read ends early", true, {40, 0}, 100, 40, 2},
        {"read fills in pieces", true, {30, 30, 40}, 100, 100, 3},
        {"read error after data", true, {40, -7}, 100, -7, 2},
        {"write three at a time", false, {3, 3, 3, 3}, 10, 10, 4},
        {"write error after data", false, {3, -2}, 10, -2, 2},
        // A stream that stops taking bytes ends the loop instead of spinning.
        {"write stalls", false, {3, 0, 3}, 10, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedStream stream(c.script);
        char buffer[100] = {};
        const int result = c.reading ? stream.readAll(buffer, c.length)
                                     : stream.writeAll(buffer, c.length);
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.calls, stream.calls);
    }
}
