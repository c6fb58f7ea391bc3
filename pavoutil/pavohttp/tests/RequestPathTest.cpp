/*
 * Runs raw request targets through RequestPath::normalise and compares both the returned flag and
 * the output string with a table. Accepted targets come back decoded and resolved, while a refused
 * one must leave the caller's string as it was.
 */
#include "RequestPath.h"

#include <gtest/gtest.h>

using pavo_http::RequestPath;

TEST(RequestPath, DecodesAndResolvesOrRefuses)
{
    struct Case {
        std::string raw;
        bool ok;
        std::string path;
    };
    const Case cases[] = {
        {"/", true, "/"},
        {"/a/b/c", true, "/a/b/c"},
        {"/a/", true, "/a/"},
        {"*", true, "*"},
        {"", true, ""},
        {"/a//b", true, "/a/b"},
        {"/a/./b", true, "/a/b"},
        {"/a/.", true, "/a/"},
        {"/a/b/..", true, "/a/"},
        {"/a/../b", true, "/b"},
        {"/a/..", true, "/"},
        {"/my%20file.txt", true, "/my file.txt"},
        {"/a/%2e%2E/b", true, "/b"},       // escaped dots are dots
        {"/a%2Fb", true, "/a/b"},          // an escaped slash separates too
        {"/..", false, ""},
        {"/../etc/passwd", false, ""},
        {"/a/../../etc", false, ""},
        {"/%2e%2e/x", false, ""},
        {"/a/%2e%2e%2f%2e%2e%2fx", false, ""},
        {"../x", false, ""},
        {"/a%00.txt", false, ""},          // a NUL would cut the name short
        {"/a%2", false, ""},
        {"/a%zz", false, ""},
        {"/a%", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        // The marker tells an unwritten string from a cleared one: for "/a%2" the call returns
        // false and out must still read "untouched", which an empty start value could not show.
        std::string out = "untouched";
        EXPECT_EQ(c.ok, RequestPath::normalise(c.raw, out));
        EXPECT_EQ(c.ok ? c.path : "untouched", out);
    }
}
