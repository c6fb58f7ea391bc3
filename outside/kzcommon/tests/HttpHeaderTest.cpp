/*
 * Builds an HTTP header from a start line and fields, and checks its exact text, its lookup and
 * its refusals.
 */
#include "kz/HttpHeader.h"

#include <gtest/gtest.h>

TEST(HttpHeader, BuildsTheWireTextAndRefusesLineBreaksInFields)
{
    Tolvane::HttpHeader header("HTTP/1.1 200 OK");
    EXPECT_TRUE(header.addField("Content-Length", "0"));
    EXPECT_TRUE(header.addField("EXT", ""));
    EXPECT_STREQ("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nEXT: \r\n\r\n", header.getHeader());

    EXPECT_FALSE(header.addField("X", "a\r\nSet-Cookie: b"));
    EXPECT_FALSE(header.addField("X\n", "a"));
    EXPECT_FALSE(header.addField("", "a"));
    // Found although the case differs from that given to addField.
    ASSERT_NE(nullptr, header.getField("content-length"));
    EXPECT_EQ("0", *header.getField("content-length"));
    EXPECT_EQ(nullptr, header.getField("X"));
    // Same text as before: the refused fields left nothing behind.
    EXPECT_STREQ("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nEXT: \r\n\r\n", header.getHeader());
}
