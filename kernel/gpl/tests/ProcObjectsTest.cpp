/*
 * Tests the bos_proc interface from both ends: callbacks such as emitRows and oemRead supply the
 * content, and the tests read, write and seek the resulting files under /proc. One emitter serves
 * three renderings, so the same Rows data is expected as a table, as JSON and as a per-instance
 * listing. The fixture starts bos_proc for each test and destroys the objects collected in
 * mObjects before shutting it down. Callbacks hold a pointer to data local to the test, which lets
 * a test change that data between reads without creating the object again.
 */
#include "KernelBox.h"

#include "bos_proc.h"

#include <algorithm>
#include <string>
#include <vector>

using kernel_test::KernelBox;
using kmodhost::UserFile;

namespace {

// The two adjacent cpuRunCount entries form one joined column: the header names it once, and the
// values of the nested array spread over both cells.
const bos_proc_column kTaskColumns[] = {
    {"workQueue", 16}, {"name", 32}, {"maxTime", 8}, {"avgTime", 8},
    {"runCount", 10},  {"cpuRunCount", 12}, {"cpuRunCount", 12},
};

// What the test object emits: `count` task-like objects, each with a
// nested array of per-processor counts.
struct Rows {
    int count = 1;
    // Counts per task; with two cpuRunCount columns, more than 2 makes the table wrap into further
    // rows.
    int cpus = 2;
    std::string name = "scan";
    std::vector<std::string> commands;   // what writes of "command" handed over
    // Grows in step with commands: entry i is the instance index that came with command i.
    std::vector<int> commandIndexes;
    int afterTable = 0;                  // calls with index -1
};

// Called with rising indexes until it returns non-zero, so -EINVAL here means the end of the rows
// and not an error. Index -1 is a separate call for text that follows the table.
int emitRows(bos_proc_ctx* ctx, int index, void* userData)
{
    auto* rows = static_cast<Rows*>(userData);
    if (index == -1) {
        ++rows->afterTable;
        bos_proc_printf(ctx, "%d tasks\n", rows->count);
        return -EINVAL;
    }
    // With an instance's own files the index is the instance number, so this also bounds what an
    // instance can show.
    if (index >= rows->count)
        return -EINVAL;
    bos_proc_object_list_start(ctx);
    bos_proc_object_add_string(ctx, "workQueue", "q%d", index);
    bos_proc_object_add_string(ctx, "name", "%s", rows->name.c_str());
    bos_proc_object_add_number(ctx, "maxTime", "%d", 5);
    bos_proc_object_add_number(ctx, "avgTime", "%d", 4);
    bos_proc_object_add_number(ctx, "runCount", "%d", 3);
    // The nested list reuses the name cpuRunCount for each element; that name is what ties the
    // values to the table's columns. Values are cpu + 1, so 2 CPUs give 1 and 2.
    bos_proc_object_array_start(ctx, "cpu");
    for (int cpu = 0; cpu < rows->cpus; ++cpu) {
        bos_proc_object_list_start(ctx);
        bos_proc_object_add_number(ctx, "cpuRunCount", "%d", cpu + 1);
        bos_proc_object_list_end(ctx);
    }
    bos_proc_object_array_end(ctx);
    bos_proc_object_list_end(ctx);
    return 0;
}

// The text is copied into a std::string, so the record outlives the buffer passed in.
void takeCommand(int index, const char* text, void* userData)
{
    auto* rows = static_cast<Rows*>(userData);
    rows->commands.push_back(text);
    rows->commandIndexes.push_back(index);
}

// A table cell: one blank, the text, blanks to the column's width + 2.
std::string cell(const std::string& text, int width)
{
    // The result is width + 2 characters: "name" at width 32 gives 1 + 4 + 29 = 34. The text may
    // have at most width + 1 characters, because the subtraction is unsigned and would wrap.
    return " " + text + std::string(static_cast<size_t>(width) + 1 - text.size(), ' ');
}

// Owns the objects put in mObjects and destroys them after the test body. A test that destroys an
// object itself must keep it out of that list.
class ProcObjects : public KernelBox
{
protected:
    void SetUp() override
    {
        KernelBox::SetUp();
        ASSERT_EQ(0, bos_proc_init());
    }

    void TearDown() override
    {
        // Objects go before bos_proc_cleanup, and the base class comes last, reversing the order
        // of SetUp.
        for (bos_proc_obj* o : mObjects)
            bos_proc_destroy(o);
        bos_proc_cleanup();
        KernelBox::TearDown();
    }

    // Creates an object whose callbacks work on the caller's Rows by pointer, so later changes to
    // rows show in the next read. With instances above 0 there are also numbered subdirectories. A
    // failed assertion leaves only this helper, not the calling test.
    void make(Rows& rows, int instances = 0, const char* name = "tasks")
    {
        bos_proc_desc desc{};
        desc.name = name;
        desc.objects_fn = emitRows;
        desc.command_fn = takeCommand;
        desc.usage = "Usage: echo clear_stats > command\n";
        desc.columns = kTaskColumns;
        // Must match the number of entries in kTaskColumns.
        desc.column_count = 7;
        desc.instance_count = instances;
        desc.user_data = &rows;
        bos_proc_obj* obj = nullptr;
        ASSERT_EQ(0, bos_proc_create(&desc, &obj));
        mObjects.push_back(obj);
    }

    std::vector<bos_proc_obj*> mObjects;
};

// The three fixed lines of the task table.
std::string tableTitle()
{
    // Each run of dashes is a column's width + 2, as in cell. The last two runs are joined by "-"
    // instead of "+", since they belong to one column name.
    const std::string separator = std::string(18, '-') + "+" + std::string(34, '-') + "+" + std::string(10, '-') +
                                  "+" + std::string(10, '-') + "+" + std::string(12, '-') + "+" +
                                  std::string(14, '-') + "-" + std::string(14, '-') + "\n";
    // The second cpuRunCount cell stays blank and is set off by a space instead of "|". A whole
    // line is 112 characters of cells, 6 boundaries and a newline: 119 bytes.
    const std::string header = cell("workQueue", 16) + "|" + cell("name", 32) + "|" + cell("maxTime", 8) + "|" +
                               cell("avgTime", 8) + "|" + cell("runCount", 10) + "|" + cell("cpuRunCount", 12) +
                               " " + std::string(14, ' ') + "\n";
    return "\n tasks status:\n" + separator + header + separator;
}

std::string tableSeparator()
{
    // The search starts at size - 2 to step over the final newline, so it finds the one that ends
    // the header; what follows is the last separator with its own newline.
    return tableTitle().substr(tableTitle().rfind('\n', tableTitle().size() - 2) + 1);
}

TEST_F(ProcObjects, ATableJoinsColumnsOfOneNameAndWrapsWhatDoesNotFit)
{
    Rows rows;
    rows.count = 2;
    make(rows);
    // Builds one expected line. An empty counts marks a continuation row, which blanks maxTime,
    // avgTime and runCount together and leaves only the CPU cells filled.
    auto row = [](const std::string& queue, const std::string& name, const std::string& counts,
                  const std::string& cpu0, const std::string& cpu1) {
        const bool values = !counts.empty();
        return cell(queue, 16) + "|" + cell(name, 32) + "|" + cell(values ? counts : "", 8) + "|" +
               cell(values ? "4" : "", 8) + "|" + cell(values ? "3" : "", 10) + "|" + cell(cpu0, 12) + " " +
               cell(cpu1, 12) + "\n";
    };
    const std::string title = tableTitle();
    const std::string separator = tableSeparator();
    EXPECT_EQ(title + row("q0", "scan", "5", "1", "2") + row("q1", "scan", "5", "1", "2") + "2 tasks\n",
              read("/proc/tremon/cdi/tasks/status"));
    EXPECT_GT(rows.afterTable, 0);   // in listing mode: its text comes after the table

    // Four counts for two columns: a second row, then a separator.
    rows.count = 1;
    // Counts 1 and 2 fill the first row, 3 and 4 the second. The separator after them shows where
    // a task that took several rows ends.
    rows.cpus = 4;
    EXPECT_EQ(title + row("q0", "scan", "5", "1", "2") + row("", "", "", "3", "4") + separator + "1 tasks\n",
              read("/proc/tremon/cdi/tasks/status"));
}

TEST_F(ProcObjects, ReadsOfAnySizePieceTogetherToOneRead)
{
    Rows rows;
    rows.count = 300;
    make(rows);
    const std::string whole = read("/proc/tremon/cdi/tasks/status");
    // 300 rows of 119 bytes come to 35700, so the output needs several reads even at the largest
    // chunk and has to resume in the middle of the rows.
    ASSERT_GT(whole.size(), 30000u);
    // The smallest size, 151, still exceeds a 119-byte table line; a buffer that cannot hold the
    // next piece would end the loop early.
    for (size_t chunk : {size_t(4096), size_t(1000), size_t(151)}) {
        SCOPED_TRACE(chunk);
        std::unique_ptr<UserFile> file;
        ASSERT_EQ(0, UserFile::open("/proc/tremon/cdi/tasks/status", UserFile::kRead, file));
        std::string pieced;
        std::vector<char> buffer(chunk);
        int reads = 0;
        long n;
        while ((n = file->read(buffer.data(), buffer.size())) > 0) {
            pieced.append(buffer.data(), static_cast<size_t>(n));
            ++reads;
        }
        EXPECT_EQ(0, n);
        EXPECT_EQ(whole, pieced);
        // A read returns at most chunk bytes, so this many reads is the least that can deliver the
        // whole.
        EXPECT_GE(reads, static_cast<int>(whole.size() / chunk));
    }
    EXPECT_EQ(read("/proc/tremon/cdi/tasks/json"), read("/proc/tremon/cdi/tasks/json", 4096));

    // A read no larger than the next piece gets nothing, at once.
    std::unique_ptr<UserFile> file;
    ASSERT_EQ(0, UserFile::open("/proc/tremon/cdi/tasks/status", UserFile::kRead, file));
    // Ten bytes are fewer than the 16 of the opening "\n tasks status:\n".
    char small[10];
    EXPECT_EQ(0, file->read(small, sizeof small));
}

TEST_F(ProcObjects, JsonAlignsNumbersAndEscapesStrings)
{
    Rows rows;
    rows.name = "a\"b\\c\n";
    make(rows);
    // Numbers are right-aligned in 20 characters: "5" is preceded by 19 blanks. Strings get no
    // padding.
    auto number = [](const std::string& name, const std::string& value) {
        return " \"" + name + "\":" + std::string(20 - value.size(), ' ') + value;
    };
    EXPECT_EQ("{\"tasks\":[\n"
              "{ \"workQueue\":\"q0\", \"name\":\"a\\\"b\\\\c\\u000a\"," +
                  number("maxTime", "5") + "," + number("avgTime", "4") + "," + number("runCount", "3") +
                  ",\"cpu\":[\n"
                  "{" +
                  number("cpuRunCount", "1") + "},\n{" + number("cpuRunCount", "2") +
                  "}\n]\n"
                  "}\n]}\n",
              read("/proc/tremon/cdi/tasks/json"));

    // Without objects the list's line breaks remain, which gives the blank line between the
    // brackets.
    rows.count = 0;
    EXPECT_EQ("{\"tasks\":[\n\n]}\n", read("/proc/tremon/cdi/tasks/json"));
}

TEST_F(ProcObjects, AnInstanceReadsAsAListing)
{
    Rows rows;
    rows.count = 2;
    // Two instances give the directories 0 and 1, each showing just the object with its own index.
    make(rows, 2);
    // Names are padded to 20 characters before the colon, and array elements are indented as
    // name=value lines without padding.
    EXPECT_EQ("----------- tasks 1 -----------\n"
              " workQueue           : q1\n"
              " name                : scan\n"
              " maxTime             : 5\n"
              " avgTime             : 4\n"
              " runCount            : 3\n"
              " cpu[] : \n"
              "   cpuRunCount=1\n"
              "   cpuRunCount=2\n"
              "\n",
              read("/proc/tremon/cdi/tasks/1/status"));
    EXPECT_NE(std::string::npos, read("/proc/tremon/cdi/tasks/0/json").find("\"workQueue\":\"q0\""));
    EXPECT_EQ(std::string::npos, read("/proc/tremon/cdi/tasks/0/json").find("\"q1\""));

    EXPECT_EQ(5, kmodhost::writeFile("/proc/tremon/cdi/tasks/1/command", "clear"));
    EXPECT_EQ(std::vector<std::string>{"clear"}, rows.commands);
    // The index handed over is the number of the instance directory that was written to.
    EXPECT_EQ(std::vector<int>{1}, rows.commandIndexes);
}

// emitRows refuses index 0 at once, yet the call with index -1 still adds its line below the
// header.
TEST_F(ProcObjects, NothingToEnumerateLeavesTitleAndHeader)
{
    Rows rows;
    rows.count = 0;
    make(rows);
    EXPECT_EQ(tableTitle() + "0 tasks\n", read("/proc/tremon/cdi/tasks/status"));
}

TEST_F(ProcObjects, CommandAndJsonFilesKeepToTheirUse)
{
    Rows rows;
    make(rows);
    const std::string base = "/proc/tremon/cdi/tasks/";
    std::unique_ptr<UserFile> file;
    ASSERT_EQ(0, UserFile::open(base + "command", UserFile::kReadWrite, file));
    // Zeroed, so that the 34 bytes read are followed by a terminator for the string comparison.
    char text[64] = {};
    EXPECT_EQ(34, file->read(text, sizeof text));
    EXPECT_STREQ("Usage: echo clear_stats > command\n", text);
    EXPECT_EQ(0, file->read(text, sizeof text));   // not at position 0: nothing
    EXPECT_EQ(0, file->seek(0, KP_SEEK_SET));
    // A short read takes the first 5 bytes and moves the position off 0, so the remaining 29 are
    // not delivered by the next read.
    EXPECT_EQ(5, file->read(text, 5));
    EXPECT_EQ(0, file->read(text, sizeof text));

    // The limit is 255 bytes of text: 256 are refused whole, not cut short.
    const std::string tooLong(256, 'x');
    EXPECT_EQ(-ENOMEM, file->write(tooLong.data(), tooLong.size()));
    EXPECT_EQ(255, file->write(tooLong.data(), 255));
    EXPECT_EQ(-EFAULT, file->write(kmodhost::badUserAddress(), 4));
    // Back to 0 first, as a read at any other position returns 0 without reaching the bad address.
    EXPECT_EQ(0, file->seek(0, KP_SEEK_SET));
    EXPECT_EQ(-EFAULT, file->read(kmodhost::badUserAddress(), 40));
    // Of the three writes only the 255-byte one reached takeCommand.
    EXPECT_EQ(1u, rows.commands.size());
    EXPECT_EQ(-EINVAL, file->seek(0, KP_SEEK_END));
    EXPECT_EQ(-EINVAL, file->seek(-1, KP_SEEK_SET));
    EXPECT_EQ(-ESPIPE, file->pread(text, 4, 0));

    EXPECT_EQ(-EIO, kmodhost::writeFile(base + "status", "x"));
    EXPECT_EQ(-EIO, kmodhost::writeFile(base + "json", "x"));
}

struct Long {
    size_t length;
};

// Writes a short piece before the long one, so a failure comes after output that did fit.
void printLong(bos_proc_ctx* ctx, int, void* userData)
{
    const std::string text(static_cast<Long*>(userData)->length, 'x');
    bos_proc_printf(ctx, "first\n");
    bos_proc_printf(ctx, "%s", text.c_str());
}

TEST_F(ProcObjects, APieceTooLongFailsTheReadInsteadOfVanishing)
{
    // 254 characters is the longest single piece that passes; the loop below tries 255, just over
    // the limit, and 400, well over it.
    Long piece{254};
    bos_proc_desc desc{};
    desc.name = "long";
    desc.status_fn = printLong;
    desc.user_data = &piece;
    bos_proc_obj* obj = nullptr;
    ASSERT_EQ(0, bos_proc_create(&desc, &obj));
    mObjects.push_back(obj);

    EXPECT_EQ("first\n" + std::string(254, 'x'), read("/proc/tremon/cdi/long/status"));
    for (size_t length : {size_t(255), size_t(400)}) {
        piece.length = length;
        std::string out;
        long error = 0;
        // The error must reach the reader as -EOVERFLOW instead of a successful read that lacks
        // the long piece.
        EXPECT_FALSE(kmodhost::readFile("/proc/tremon/cdi/long/status", 4096, out, &error));
        EXPECT_EQ(-EOVERFLOW, error);
    }
}

// shown is what a read returns, written collects the text of the writes in order.
struct Oem {
    std::string shown = "type:Q600\n";
    std::vector<std::string> written;
};

void oemRead(bos_proc_ctx* ctx, void* userData)
{
    bos_proc_oem_printf(ctx, "%s", static_cast<Oem*>(userData)->shown.c_str());
}

void oemWrite(const char* text, void* userData)
{
    static_cast<Oem*>(userData)->written.push_back(text);
}

TEST_F(ProcObjects, OemPathsShareTheirDirectoriesUntilTheLastFileGoes)
{
    Oem oem;
    bos_proc_oem_desc board{"/proc/manufacturer/info/board", oemRead, oemWrite, &oem};
    // The doubled slash counts as one. With no write callback the file refuses writes, checked
    // below as -EIO.
    bos_proc_oem_desc gp510{"/proc//manufacturer/gp510/info", oemRead, nullptr, &oem};
    bos_proc_obj* first = nullptr;
    bos_proc_obj* second = nullptr;
    ASSERT_EQ(0, bos_proc_oem_create(&board, &first));
    ASSERT_EQ(0, bos_proc_oem_create(&gp510, &second));
    EXPECT_EQ((std::vector<std::string>{"gp510", "info"}), kmodhost::listDirectory("/proc/manufacturer"));
    EXPECT_EQ("type:Q600\n", read("/proc/manufacturer/info/board"));
    EXPECT_EQ(6, kmodhost::writeFile("/proc/manufacturer/info/board", "mocaw1"));
    EXPECT_EQ(std::vector<std::string>{"mocaw1"}, oem.written);
    EXPECT_EQ(-EIO, kmodhost::writeFile("/proc/manufacturer/gp510/info", "x"));

    // Removing board takes its directory info along, but manufacturer stays while the other file
    // still needs it.
    bos_proc_oem_destroy(first);
    EXPECT_EQ(std::vector<std::string>{"gp510"}, kmodhost::listDirectory("/proc/manufacturer"));
    bos_proc_oem_destroy(second);
    EXPECT_FALSE(kmodhost::exists("/proc/manufacturer"));

    // A directory someone else made stays theirs.
    kp_proc_entry* theirs = kp_proc_mkdir("manufacturer", nullptr);
    ASSERT_EQ(0, bos_proc_oem_create(&board, &first));
    bos_proc_oem_destroy(first);
    EXPECT_TRUE(kmodhost::exists("/proc/manufacturer"));
    EXPECT_FALSE(kmodhost::exists("/proc/manufacturer/info"));
    kp_proc_remove(theirs);

    // Only directories for a path that ends in "/"; bad components are refused.
    bos_proc_obj* none = first;
    bos_proc_oem_desc dirs{"/proc/manufacturer/keys/", nullptr, nullptr, nullptr};
    EXPECT_EQ(0, bos_proc_oem_create(&dirs, &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_TRUE(kmodhost::exists("/proc/manufacturer/keys"));
    for (const char* bad : {"/proc/manufacturer/../x", "/proc/a/./b", "", "/proc/"}) {
        SCOPED_TRACE(bad);
        bos_proc_oem_desc desc{bad, oemRead, nullptr, nullptr};
        EXPECT_EQ(-EINVAL, bos_proc_oem_create(&desc, &none));
    }
}

// Repeats the create with the allocation failure moved one step later each time, until a run gets
// through without meeting it. Each failed run must return -ENOMEM and leave no directory behind.
TEST_F(ProcObjects, AFailedCreateTakesBackWhatItMade)
{
    Rows rows;
    bos_proc_desc desc{};
    desc.name = "units";
    desc.objects_fn = emitRows;
    desc.command_fn = takeCommand;
    desc.usage = "Usage\n";
    desc.instance_count = 3;
    desc.user_data = &rows;
    bos_proc_obj* obj = nullptr;
    int failures = 0;
    for (unsigned succeeding = 0;; ++succeeding) {
        kmodhost::failAllocation(succeeding);
        const int result = bos_proc_create(&desc, &obj);
        // Lifted before the checks, so that the fault hits only the create.
        kmodhost::clearAllocationFault();
        if (result == 0)
            break;
        ++failures;
        EXPECT_EQ(-ENOMEM, result);
        EXPECT_FALSE(kmodhost::exists("/proc/tremon/cdi/units")) << "after " << succeeding;
        // Ends the loop if the create keeps failing however many allocations succeed.
        ASSERT_LT(succeeding, 200u);
    }
    mObjects.push_back(obj);
    // Shows that the sweep really went through many separate failure points.
    EXPECT_GT(failures, 10);
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "command", "json", "status"}),
              kmodhost::listDirectory("/proc/tremon/cdi/units"));
}

// A line takes each width + 2, one boundary between columns and the newline: 100, 100 and 45 give
// 251 + 2 + 1 = 254, the longest accepted.
TEST_F(ProcObjects, TablesWiderThanALineAreRefused)
{
    const bos_proc_column wide[] = {{"a", 100}, {"b", 100}, {"c", 49}};    // 258 with the boundaries
    const bos_proc_column edge[] = {{"a", 100}, {"b", 100}, {"c", 46}};    // a 255-byte line
    const bos_proc_column fits[] = {{"a", 100}, {"b", 100}, {"c", 45}};    // 254
    for (const auto& c : {std::make_pair(wide, -EINVAL), std::make_pair(edge, -EINVAL), std::make_pair(fits, 0)}) {
        bos_proc_desc desc{};
        desc.name = "wide";
        desc.columns = c.first;
        desc.column_count = 3;
        bos_proc_obj* obj = nullptr;
        EXPECT_EQ(c.second, bos_proc_create(&desc, &obj));
        // A refused table must leave no directory, an accepted one must have it.
        EXPECT_EQ(c.second == 0, kmodhost::exists("/proc/tremon/cdi/wide"));
        bos_proc_destroy(obj);
    }
}

TEST_F(ProcObjects, DestroyEndsTheReadersStillOpen)
{
    Rows rows;
    bos_proc_desc desc{};
    desc.name = "gone";
    desc.objects_fn = emitRows;
    desc.user_data = &rows;
    bos_proc_obj* obj = nullptr;
    ASSERT_EQ(0, bos_proc_create(&desc, &obj));
    std::unique_ptr<UserFile> file;
    ASSERT_EQ(0, UserFile::open("/proc/tremon/cdi/gone/json", UserFile::kRead, file));
    char buffer[64];
    // The file is partly read at this point, so the destroy meets a reader in mid-output.
    EXPECT_GT(file->read(buffer, sizeof buffer), 0);
    // Destroyed here and therefore not added to mObjects, which would destroy it a second time.
    bos_proc_destroy(obj);
    EXPECT_EQ(-EIO, file->read(buffer, sizeof buffer));
    EXPECT_FALSE(kmodhost::exists("/proc/tremon/cdi/gone"));
}

} // namespace
