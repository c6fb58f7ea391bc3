/*
 * Checks file access and path handling on real files in a temporary folder. The fixture makes a
 * fresh folder for each test, sets it as the box root and deletes it afterwards. Tests map a fixed
 * path through box(), which also makes its parent folder, then open the result by a numeric mode
 * and look at contents, lengths and error codes. The path test mostly works on text alone, then
 * follows one file from creation to removal.
 */
#include "kz/BoxPath.h"
#include "kz/ErrCode.h"
#include "kz/File.h"
#include "kz/Path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

class FileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // six X's.
        char pattern[] = "/tmp/kzfile.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        mRoot = pattern;
        Tolvane::setBoxRoot(mRoot);
    }
    void TearDown() override
    {
        // The box root is process-wide state, so it is reset before the next test.
        Tolvane::setBoxRoot("");
        std::string cmd = "rm -rf '" + mRoot + "'";
        ASSERT_EQ(0, system(cmd.c_str()));
    }

    // What a caller does with a fixed path of the box: map it, then open it.
    std::string box(const char* path)
    {
        const std::string mapped = Tolvane::boxPath(path);
        // The parent is the text before the last slash: for "/data/ten", the mapped path up to
        // "/data". It has to exist because opening creates the file, not its folders.
        Tolvane::Path dir(mapped.substr(0, mapped.rfind('/')));
        if (!dir.exists() && system(("mkdir -p '" + dir.getString() + "'").c_str()) != 0)
            ADD_FAILURE() << "cannot make " << dir.getString();
        return mapped;
    }

    std::string slurp(const std::string& path)
    {
        // Returns at most 256 bytes. The bracketed texts let a failed comparison show whether
        // opening or reading went wrong.
        Tolvane::File f;
        if (f.open(path, 1) != 0)
            return "<unopenable>";
        char buf[256];
        const int n = f.readAll(buf, sizeof buf);
        return n < 0 ? "<error>" : std::string(buf, n);
    }

    std::string mRoot;
};

} // namespace

TEST_F(FileTest, TruncatingModesLeaveExactlyTheNewBytes)
{
    const std::string path = box("/data/settings1.txt");
    for (int mode : {19, 22}) {
        SCOPED_TRACE(mode);
        {
            // Puts 40 bytes in place first; a mode that kept them would leave 37 old bytes behind
            // "new". The inner scope ends this File before the path is opened again.
            Tolvane::File f;
            ASSERT_EQ(0, f.open(path, 22));
            ASSERT_EQ(40, f.write("a much longer old content of forty bytes", 40));
        }
        Tolvane::File f;
        ASSERT_EQ(0, f.open(path, mode));
        EXPECT_EQ(0, f.getLength());
        EXPECT_EQ(3, f.write("new", 3));
        EXPECT_EQ(0, f.close());
        EXPECT_EQ("new", slurp(path));
    }

    // Both create a missing file.
    for (int mode : {19, 22}) {
        SCOPED_TRACE(mode);
        // The mode is part of the name, fresh19 and fresh22, so the second round cannot find the
        // first one's file.
        const std::string fresh = box("/data/fresh") + std::to_string(mode);
        Tolvane::File f;
        ASSERT_EQ(0, f.open(fresh, mode));
        EXPECT_TRUE(Tolvane::Path(fresh).isFile());
    }
}

TEST_F(FileTest, ReadsToTheEndAndReportsFailuresAsCodes)
{
    const std::string path = box("/data/ten");
    {
        Tolvane::File f;
        ASSERT_EQ(0, f.open(path, 22));
        f.write("0123456789", 10);
    }
    Tolvane::File f;
    ASSERT_EQ(0, f.open(path, 1));
    EXPECT_EQ(10, f.getLength());
    char buf[100];
    EXPECT_EQ(10, f.read(buf, sizeof buf));   // asked for more than there is
    // Zero means the end of the file, whereas failures are negative. reset() goes back to the
    // start, so the next read gets its 4 bytes.
    EXPECT_EQ(0, f.read(buf, sizeof buf));
    f.reset();
    EXPECT_EQ(4, f.read(buf, 4));
    EXPECT_LT(f.write("x", 1), 0);            // opened for reading only
    f.close();
    EXPECT_LT(f.read(buf, 1), 0);
    EXPECT_LT(f.getLength(), 0);

    const int missing = f.open(box("/data/missing"), 1);
    EXPECT_EQ(Tolvane::ERR_NOT_FOUND, missing);
    EXPECT_STREQ("No such file or directory", Tolvane::getErrorString(missing));
    // The path exists and was opened with mode 1 above, so the refusal is due to the mode alone.
    EXPECT_EQ(Tolvane::ERR_INVALID, f.open(path, 0));
    EXPECT_EQ(Tolvane::ERR_INVALID, f.open(path, 64));
    EXPECT_EQ(Tolvane::ERR_INVALID, f.open("", 1));
    EXPECT_EQ(Tolvane::ERR_IS_DIRECTORY, f.open(mRoot, 22));
    EXPECT_FALSE(f.isOpen());
    EXPECT_STREQ("Unknown error", Tolvane::getErrorString(12345));
    EXPECT_EQ(Tolvane::ERR_CONNECTION_REFUSED, Tolvane::getErrorCode(ECONNREFUSED));
}

TEST_F(FileTest, PathJoinsInspectsAndRemoves)
{
    struct Case {
        const char* base;
        const char* name;
        const char* joined;
    };
    // Joining leaves one slash between the parts whichever side brings it. An empty name adds no
    // slash, and an empty base gives none in front.
    const Case cases[] = {
        {"/media/storage", "defaultserver", "/media/storage/defaultserver"},
        {"/media/storage/", "defaultserver", "/media/storage/defaultserver"},
        {"/media/storage", "/fonts", "/media/storage/fonts"},
        {"/media/storage", "", "/media/storage"},
        {"", "fonts", "fonts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.joined);
        Tolvane::Path p(c.base);
        p.append(c.name);
        EXPECT_EQ(c.joined, p.getString());
    }

    EXPECT_EQ("mpg", Tolvane::Path("/x/clip.mpg").filenameExtension());
    // Only the last dot counts, and only within the file name: the dot in "/dir.d" makes no
    // extension for "noext".
    EXPECT_EQ("gz", Tolvane::Path("a.tar.gz").filenameExtension());
    EXPECT_EQ("", Tolvane::Path("/dir.d/noext").filenameExtension());
    EXPECT_EQ("noext", Tolvane::Path("/dir.d/noext").filename());

    Tolvane::Path dir(mRoot);
    Tolvane::Path file(mRoot);
    file.append("f");
    EXPECT_FALSE(file.exists());
    // Removing a missing file is reported as a failure, not passed over as done.
    EXPECT_NE(0, file.remove());
    {
        Tolvane::File f;
        ASSERT_EQ(0, f.open(file.getString(), 22));
    }
    EXPECT_TRUE(file.exists());
    EXPECT_TRUE(file.isFile());
    EXPECT_FALSE(file.isDirectory());
    EXPECT_TRUE(dir.isDirectory());
    EXPECT_FALSE(dir.isFile());
    EXPECT_EQ(0, file.remove());
    EXPECT_FALSE(file.exists());
    EXPECT_FALSE(Tolvane::Path().exists());
}
