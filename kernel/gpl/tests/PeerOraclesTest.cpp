// The module's output held against programs that know the formats: Python
// for JSON and curve arithmetic, cmp for flash images.

#include "KernelBox.h"

#include "bos.h"
#include "bos_mtd.h"
#include "ecc.h"

#include "flashkeeper/FlashSim.h"
#include "storage/MtdDevice.h"

#include "kz/BoxPath.h"
#include "pavotest/CommandOutput.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

using kernel_test::KernelBox;
using pavo_test::commandOutput;

namespace {

std::string boxFile(const std::string& name)
{
    return Tolvane::getBoxRoot() + "/" + name;
}

// The temporary stream closes at the end of the statement, so the file is complete before another
// program opens it.
void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The tasks need something to run; the test looks only at their names and run counts.
void noop(void*) {}

class ProcObjects : public KernelBox
{
};

// Lays out no flash of its own: the test formats it and only then calls load(), so that the
// modules start on the finished partition.
class MtdAccess : public KernelBox
{
};

TEST_F(ProcObjects, TheTaskTableAsJsonParsesInPython)
{
    load();
    // Names that a JSON writer must escape.
    const char* names[] = {"plain", "say \"hi\"", "back\\slash", "tab\there"};
    std::vector<bos_task_rec*> tasks;
    for (int i = 0; i < 4; ++i) {
        bos_task_desc desc{names[i], i, noop, nullptr};
        bos_task_rec* task = nullptr;
        ASSERT_EQ(0, bos_task_create(&desc, &task));
        // A delay of 0 makes the task due at once, without moving the held clock.
        ASSERT_EQ(0, bos_task_schedule(task, 0));
        tasks.push_back(task);
    }
    // Waits until all four tasks have run. A table read earlier could still show counts of 0.
    kmodhost::settle();
    const std::string json = boxFile("bos_task.json");
    // Reads in pieces of 4096 bytes, so a table longer than that has to join up correctly across
    // reads to parse.
    writeFile(json, read("/proc/tremon/cdi/bos_task/json", 4096));
    int exitCode = -1;
    commandOutput("python3 -m json.tool " + json + " > /dev/null", exitCode);
    EXPECT_EQ(0, exitCode);
    // Python prints the sorted names, then the run counts summed over the tasks and again over
    // each task's CPUs. Four tasks that ran once each make both sums 4.
    const std::string seen = commandOutput(
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))[\"bos_task\"];"
        " print(sorted(t[\"name\"] for t in d), sum(t[\"runCount\"] for t in d),"
        " sum(c[\"cpuRunCount\"] for t in d for c in t[\"cpu\"]))' " + json,
        exitCode);
    EXPECT_EQ(0, exitCode);
    // Python's own printing doubles the backslash and shows the tab as \t, and the C++ literal
    // escapes those once more. The names themselves hold one backslash and one real tab.
    EXPECT_EQ("['back\\\\slash', 'plain', 'say \"hi\"', 'tab\\there'] 4 4\n", seen);
    for (bos_task_rec* task : tasks)
        bos_task_destroy(task);
}

TEST_F(MtdAccess, CmpFindsOnlyTheTenBytesWrittenAcrossABoundary)
{
    flashkeeper::FlashSim::Partition nvram("nvram", 16 * 4096);
    nvram.eraseSize = 4096;
    ASSERT_TRUE(flashkeeper::FlashSim::format(Tolvane::getBoxRoot(), {nvram}));
    storage::MtdDevice::powerCycle();
    const std::string partition = flashkeeper::FlashSim::partitionFile(Tolvane::getBoxRoot(), "nvram");
    {
        // The inner scope closes the stream, so the fill is in the file before the modules load
        // and before cmp reads it.
        std::fstream file(partition, std::ios::binary | std::ios::in | std::ios::out);
        for (int i = 0; i < 16 * 4096; ++i)
            file.put(static_cast<char>(i * 31 + 7));
    }
    load();
    const std::string before = boxFile("before.img");
    // Copied after loading, so that only the write below can account for a difference. A copy left
    // by an earlier run is replaced.
    std::filesystem::copy_file(partition, before, std::filesystem::copy_options::overwrite_existing);
    const uint8_t data[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    ASSERT_EQ(10, bos_mtd_write(0, 4096 - 5, data, 10));

    int exitCode = -1;
    const std::string differences = commandOutput("cmp -l " + before + " " + partition, exitCode);
    EXPECT_EQ(1, exitCode);   // they differ
    std::istringstream lines(differences);
    std::vector<long> offsets;
    long offset, was, is;
    // cmp -l gives the offset in decimal and the two bytes in octal. Going back to decimal matters
    // for the next line: read as octal, an offset such as 4092 would stop at the 9.
    while (lines >> offset >> std::oct >> was >> is >> std::dec)
        offsets.push_back(offset);
    std::vector<long> expected;
    // The write covers offsets 4091 to 4100 counted from 0, which cmp prints as 4092 to 4101.
    for (long at = 4096 - 5 + 1; at <= 4096 + 5; ++at)   // cmp counts from 1
        expected.push_back(at);
    // A byte that happened to hold its new value already is not a difference.
    for (long at : offsets)
        EXPECT_NE(expected.end(), std::find(expected.begin(), expected.end(), at)) << at;
    // Leaves room for one byte that already held its new value, while the loop above rules out any
    // offset outside the ten.
    EXPECT_GE(offsets.size(), 9u);
    // Skips the first 4101 bytes, up to the last one written, and requires the rest to be
    // identical.
    commandOutput("cmp " + before + " " + partition + " --ignore-initial=4101 >/dev/null", exitCode);
    EXPECT_EQ(0, exitCode);
}

TEST(CurvePoints, MultiplesOfEveryPointMatchPython)
{
    // Every point of y^2 = x^3 + 2x + 3 over 97, and k x P for k from 0 to
    // the group's order, in a few lines of Python.
    const char* script =
        "p,a,b=97,2,3\n"
        "pts=[(x,y) for x in range(p) for y in range(p) if (y*y-(x**3+a*x+b))%p==0]\n"
        "n=len(pts)+1\n"
        "def add(P,Q):\n"
        "    if P is None: return Q\n"
        "    if Q is None: return P\n"
        "    (x1,y1),(x2,y2)=P,Q\n"
        "    if x1==x2 and (y1+y2)%p==0: return None\n"
        "    l=((3*x1*x1+a)*pow(2*y1,-1,p) if P==Q else (y2-y1)*pow(x2-x1,-1,p))%p\n"
        "    x3=(l*l-x1-x2)%p\n"
        "    return (x3,(l*(x1-x3)-y1)%p)\n"
        "for P in pts:\n"
        "    R=None\n"
        "    for k in range(n+1):\n"
        "        print(P[0],P[1],k,'inf' if R is None else '%d %d'%R)\n"
        "        R=add(R,P)\n";
    // The process id keeps test runs at the same time from sharing, or removing, one another's
    // script.
    const std::string file = std::filesystem::temp_directory_path() / ("curve97-" + std::to_string(getpid()) + ".py");
    writeFile(file, script);
    int exitCode = -1;
    std::istringstream python(commandOutput("python3 " + file, exitCode));
    std::filesystem::remove(file);
    ASSERT_EQ(0, exitCode);

    // Each number made here belongs to the test, which frees it at the end.
    auto bn = [](unsigned long v) {
        BIGNUM* n = BN_new();
        BN_set_word(n, v);
        return n;
    };
    BIGNUM* p = bn(97);
    BIGNUM* a = bn(2);
    BIGNUM* b = bn(3);
    ECC* curve = ECC_new_set(p, a, b, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, curve);
    ECCpt point{}, result{};
    ASSERT_EQ(0, ECCpt_init(&point));
    ASSERT_EQ(0, ECCpt_init(&result));
    BIGNUM* k = BN_new();
    std::string line;
    int compared = 0;
    while (std::getline(python, line)) {
        std::istringstream words(line);
        unsigned long x, y, multiple;
        std::string rx, ry;
        // A line for the point at infinity has "inf" and no second word, so ry stays empty there
        // and is not used.
        words >> x >> y >> multiple >> rx >> ry;
        BN_set_word(point.x, x);
        BN_set_word(point.y, y);
        BN_set_word(k, multiple);
        ECCpt_mul(&result, &point, k, curve);
        // The module marks the point at infinity with a negative x, so the sign has to be checked
        // before the coordinates are read as numbers.
        const std::string ours = BN_is_negative(result.x) ? "inf"
                                                          : std::to_string(BN_get_word(result.x)) + " " +
                                                                std::to_string(BN_get_word(result.y));
        const std::string theirs = rx == "inf" ? rx : rx + " " + ry;
        ASSERT_EQ(theirs, ours) << multiple << " x (" << x << ", " << y << ")";
        // The point at infinity has to pass as valid too, since the multiples 0 and the group's
        // order both give it.
        ASSERT_EQ(1, ECCpt_is_valid_pt(&result, curve));
        ++compared;
    }
    // Guards against a script that prints too little. By Hasse's bound a curve over 97 has at
    // least 79 points with infinity, so 78 points with 80 multiples each give at least 6240 lines.
    EXPECT_GT(compared, 5000);
    BN_free(k);
    ECCpt_free(&point);
    ECCpt_free(&result);
    ECC_free(curve);
    BN_free(p);
    BN_free(a);
    BN_free(b);
}

} // namespace
