/*
 * Pins how an exception's text is built from a printf-style format and a location, and which
 * levels count as worth logging.
 */
#include "kz/Exception.h"

#include <gtest/gtest.h>

namespace {

TEST(Exception, MessageEndsWithTheLocation)
{
    const Tolvane::Exception e("src/Reader.cpp:42", 5, 0, "bad length %d in %s", 7, "header");
    EXPECT_STREQ("bad length 7 in header (src/Reader.cpp:42)", e.what());
    EXPECT_STREQ("src/Reader.cpp:42", static_cast<const Tolvane::ExceptionBase&>(e).ExceptionBase::what());
    EXPECT_EQ(5u, e.getModuleLevel());
    EXPECT_EQ(0u, e.getLevel());
    EXPECT_TRUE(e.shouldLog());
    EXPECT_FALSE(Tolvane::Exception("f.cpp:1", 5, 6, "noise").shouldLog());
}

TEST(Exception, LongMessagesAreCutAt4095Characters)
{
    // With 5000 characters the message loses its last 905; the cut applies before the location is
    // appended, so that still follows whole.
    const std::string longText(5000, 'x');
    try {
        throw Tolvane::Exception("f.cpp:9", 5, 0, "%s", longText.c_str());
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(4095, 'x') + " (f.cpp:9)", e.what());
    }
    const std::string exact(4095, 'y');
    EXPECT_EQ(exact + " (f.cpp:9)", std::string(Tolvane::Exception("f.cpp:9", 5, 0, "%s", exact.c_str()).what()));
}

} // namespace
