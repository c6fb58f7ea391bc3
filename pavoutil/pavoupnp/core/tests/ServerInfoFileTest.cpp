// The remembered server: written as a name/value file whose header names
// its own path, read back, and deleted when damaged.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ServerInfoFile.h"
#include "kz/BoxPath.h"
#include "kz/Log.h"

using namespace pavo_upnp;

namespace {

// Each test gets a fresh directory as the box root, so the path that ServerInfoFile reports lies
// below it and no test finds a file left by another. TearDown puts the root back to empty and
// removes the directory with everything written there.
class RememberedServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X in place, so this has to be a writable array and not a
        // pointer to a literal.
        char path[] = "/tmp/pavoupnp-server-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(path));
        mRoot = path;
        Tolvane::setBoxRoot(mRoot);
    }
    void TearDown() override
    {
        Tolvane::setBoxRoot("");
        std::system(("rm -rf " + mRoot).c_str());
    }
    static std::string contents(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string mRoot;
};

TEST_F(RememberedServer, AUrlIsWrittenWithItsHeaderAndReadBack)
{
    ServerInfoFile file;
    const std::string path = file.getPath().getString();
    EXPECT_EQ(0u, path.find(mRoot));
    EXPECT_EQ("defaultserver", file.getPath().filename());
    std::system(("mkdir -p " + path.substr(0, path.rfind('/'))).c_str());

    std::string url = "http://192.0.2.10:4000/description.xml";
    EXPECT_TRUE(file.setServerInformation(url));
    EXPECT_TRUE(file.exists());
    // The header is "NVP", the file's own path and "=1;", followed by the description pair, with
    // each pair closed by a semicolon.
    EXPECT_EQ("NVP" + path + "=1;description=http://192.0.2.10:4000/description.xml;", contents(path));

    std::string read;
    // A second object does the reading, so the URL has to come from disk and not from anything
    // kept in "file".
    EXPECT_TRUE(ServerInfoFile().getServerInformation(read));
    EXPECT_EQ(url, read);

    // Storing an empty URL removes the file and still counts as success.
    std::string empty;
    EXPECT_TRUE(file.setServerInformation(empty));
    EXPECT_FALSE(file.exists());
    // With no file to read, the call returns false and leaves the caller's string as it was.
    std::string untouched = "kept";
    EXPECT_FALSE(file.getServerInformation(untouched));
    EXPECT_EQ("kept", untouched);
}

TEST_F(RememberedServer, AFileOfAnotherPathIsDeletedWhenRead)
{
    ServerInfoFile file;
    const std::string path = file.getPath().getString();
    std::system(("mkdir -p " + path.substr(0, path.rfind('/'))).c_str());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the read below. The header names another path, which makes the read succeed with an empty
    // URL and delete the file.
    std::ofstream(path) << "NVP/data/elsewhere/defaultserver=1;description=http://192.0.2.66/d.xml;";
    std::string read;
    EXPECT_TRUE(file.getServerInformation(read));
    EXPECT_EQ("", read);
    EXPECT_FALSE(file.exists());
}

struct LogCapture {
    LogCapture() { logging_set_sink(&LogCapture::sink, this); }
    // The sink holds a raw pointer to this object, so it must be unregistered before the object
    // goes away.
    ~LogCapture() { logging_set_sink(nullptr, nullptr); }
    static void sink(int, const char*, const char* file, int, const char* message, void* context)
    {
        // Messages are filtered by source file, so logging from other code cannot fail the test.
        if (std::string(file).find("ServerInfoFile") != std::string::npos)
            static_cast<LogCapture*>(context)->text += std::string(message) + "\n";
    }
    std::string text;
};

TEST_F(RememberedServer, ClearingNothingIsQuietAndAUrlTheFileCannotHoldIsNotWritten)
{
    ServerInfoFile file;
    const std::string path = file.getPath().getString();
    std::system(("mkdir -p " + path.substr(0, path.rfind('/'))).c_str());
    {
        LogCapture log;
        EXPECT_TRUE(file.clear());
        EXPECT_EQ("", log.text);
    }
    // ';' and '=' are the separators of the format, so a URL containing either is not written, yet
    // the call still returns true.
    for (const char* text : {"http://192.0.2.10/d.xml;evil=1", "http://192.0.2.10/d.xml?a=b"}) {
        SCOPED_TRACE(text);
        std::string url = text;
        EXPECT_TRUE(file.setServerInformation(url));
        EXPECT_FALSE(file.exists());
    }
}

} // namespace
