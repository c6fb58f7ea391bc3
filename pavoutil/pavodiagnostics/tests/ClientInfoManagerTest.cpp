/*
 * Runs the manager against a simulated box: flash partitions and a kernel command line under the
 * box root, a rendering service whose answers the test sets, and a status manager inside the
 * process. The ClientInfoFormat tests call the static text helpers directly and need none of this.
 * The ClientInfoTest ones create a manager of their own, give it the fake service and read the
 * posted statuses back. As the manager works on its own thread, they wait for the uptime status or
 * make a synchronous shutdown before they compare. The status manager outlives a test, so SetUp
 * resets the known keys.
 */
#include "ClientInfoManager.h"

#include "BootVars.h"
#include "StatusManager.h"
#include "StatusNames.h"

#include "flashkeeper/FlashSim.h"
#include "kz/BoxPath.h"
#include "kz/Clock.h"
#include "pavotest/BoxRootEnvironment.h"
#include "pavotest/Eventually.h"
#include "pavotest/LogCapture.h"

#include <gtest/gtest.h>

#include <endian.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace {

// The in-process status manager (InProcessStatusManager.cpp): no broker.
::testing::Environment* const kBox = pavo_test::addBoxRoot("pavodiagnostics");

// Answers the temperature and version information a test sets; nothing else.
class InfoRendering final : public pavo_rendering::IRenderingService
{
public:
    // The two temperature members are atomic because a test changes them while the manager's
    // thread reads them. The version members are plain, so they must be set before initClientInfo
    // is called.
    std::atomic<uint32_t> temperature{0};
    std::atomic<bool> temperatureReadable{true};
    std::map<std::string, std::string> versionInformation;
    bool versionReadable = true;

    int AddRef() override { return ++mRefs; }
    int Release() override { return --mRefs; }   // on the test's stack
    void* QueryInterface(KZCOM::ComId, KZCOM::ErrorCode* error) override
    {
        if (error)
            *error = KZCOM::kNoInterface;
        return nullptr;
    }
    bool init() override { return true; }
    bool getVersionInformation(Tolvane::map<std::string, std::string>& properties) override
    {
        // The entries are handed over even when the result is false, which lets a test show that
        // the manager still publishes them.
        for (const auto& entry : versionInformation)
            properties.add(entry.first, entry.second);
        return versionReadable;
    }
    bool getTemperature(uint32_t& fahrenheit) override
    {
        // 77 should not turn up in a status: the manager posts 0 for a failed read, so a 77 would
        // mean that it used the leftover value.
        fahrenheit = temperatureReadable ? temperature.load() : 77;   // a failed read may leave anything
        return temperatureReadable;
    }
    bool initLowPower() override { return false; }
    bool closeLowPower() override { return false; }
    pavo_rendering::IInputDispatcher* getInputDispatcher(pavo_rendering::InputEventEnums::UserInputSource) override
    {
        return nullptr;
    }
    pavo_rendering::IInputDispatcher* getInputDispatcherLowPower(pavo_rendering::InputEventEnums::UserInputSource) override
    {
        return nullptr;
    }
    pavo_rendering::IBlitter* getBlitter() override { return nullptr; }
    pavo_rendering::IImageDecoder* getIFrameImageDecoder() override { return nullptr; }
    pavo_rendering::IAudioDecoder* openAudioDecoder(uint32_t) override { return nullptr; }
    uint32_t getNumAudioDecoders() override { return 0; }
    pavo_rendering::IDisplayService* getDisplayService() override { return nullptr; }
    pavo_rendering::IVideoService* getVideoService() override { return nullptr; }
    pavo_rendering::IStreamingService* getStreamingService() override { return nullptr; }
    pavo_rendering::IOutputService* getOutputService() override { return nullptr; }
    bool getAudioMemoryInfo(uint32_t&, uint32_t&) override { return false; }
    bool setPowerMode(uint32_t*) override { return false; }
    bool getPowerMode(uint32_t*) override { return false; }
    void setTempExceededListener(pavo_rendering::ITempExceededListener*) override {}
    pavo_rendering::IDmaMemService* getDmaMemService() override { return nullptr; }
    bool hasPtsTriggerNotifySupport() override { return false; }
    void shutdown() override {}

    int refs() const { return mRefs; }

private:
    // Starts at 1 for the test's own hold on the object. A count back at 1 shows that the manager
    // has given up each reference it took.
    std::atomic<int> mRefs{1};
};

StatusManager* status()
{
    return StatusManager::getInstance(false);
}

// A status that has not been posted since the reset reads as empty text. The tests rely on this
// both to wait for a value and to prove that one is missing.
std::string value(const char* key)
{
    return status()->getClientInfoValue(key);
}

// SetUp resets these keys, and the test without a rendering service expects all of them to be
// empty. A newly published status belongs in this list too, or its value could carry over from one
// test into the next.
const char* const kPublished[] = {
    "MoreInfoWindow.ClientMacAddress", pavo_status::kBuildVersion, pavo_status::kSoftware,
    pavo_status::kKZDate, pavo_status::kKZVersion, pavo_status::kVXCMajorVersion, pavo_status::kVXCMinorVersion,
    pavo_status::kSoftwareDownloadCount, pavo_status::kLastSoftwareDownload,
    pavo_status::kSoftwareDownloadIgnored, pavo_status::kBootImage, pavo_status::kCamID,
    pavo_status::kVAZSerialNum, pavo_status::kClientReceiver, pavo_status::kHardwareRevisionIDLabel,
    pavo_status::kHardwareRevisionID, pavo_status::kInternalTemp, pavo_status::kClientUptime, "ESN", "Tuner"};

// The box booted slot 1, whose image is version 3.31 of 4 July 2016; the
// updater last fetched 3.32, seven times.
class ClientInfoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StatusKeys keys(std::begin(kPublished), std::end(kPublished));
        status()->resetStatus(keys);
        const std::string root = Tolvane::getBoxRoot();
        // The partitions have to be created before the writes below, because writeAt only opens
        // files that exist.
        ASSERT_TRUE(flashkeeper::FlashSim::format(
            root, {{"kz_boot_vars", 0x10000}, {"image0", 0x10000}, {"image1", 0x10000}}));
        std::filesystem::create_directories(root + "/proc");
        // The "image=1" entry tells which slot was booted. AnUnknownBootedSlotIsNotSlotOne later
        // replaces this file with one that lacks it.
        std::ofstream(root + "/proc/cmdline") << "console=ttyS0,115200 image=1\n";
        writeAt("image1", bootedHeader());
        writeAt("kz_boot_vars", bootVars());
    }

    // A version-4 image header as the flash holds it: big-endian words,
    // texts in 64-byte fields.
    static std::vector<uint8_t> bootedHeader()
    {
        std::vector<uint8_t> h(4096);
        // Converted explicitly so that the bytes come out the same on any host, and copied with
        // memcpy because the target is a plain byte buffer.
        auto word = [&h](size_t at, uint32_t value) {
            const uint32_t be = htobe32(value);
            memcpy(&h[at], &be, 4);
        };
        word(0, 4);
        word(4, 412);
        word(8, 8 << 20);
        // Sixteen characters are copied without a terminator. The buffer starts out zeroed, so the
        // rest of the 64-byte field ends the text.
        memcpy(&h[20], "2016:07:04-13:05", 16);
        memcpy(&h[340], "kz-4711", 7);
        // Major version 3 and minor version 31 stand right behind the id's field, which runs from
        // 340 to 403. They are expected back as "3" and "0x1f".
        word(404, 3);
        word(408, 31);
        return h;
    }

    // The boot-variable block: booted, and the last download 3.32, seven attempts.
    static std::vector<uint8_t> bootVars()
    {
        pavo_boot::kz_boot_variables vars = {pavo_boot::BootVars::kMagic, 36, 1, 0, 0, 3, 32, 7, 0};
        // The checksum is calculated over the finished block, so it has to come after all other
        // members have been set. A later change to any value here needs it calculated again.
        vars.crc = pavo_boot::BootVars::calc_crc(reinterpret_cast<uint8_t*>(&vars));
        std::vector<uint8_t> bytes(36);
        memcpy(bytes.data(), &vars, 36);
        return bytes;
    }

    static void writeAt(const char* partition, const std::vector<uint8_t>& bytes)
    {
        // Opening for both reading and writing keeps the file's content and does not create a
        // missing file. Bytes behind those written stay as format left them.
        std::fstream file(flashkeeper::FlashSim::partitionFile(Tolvane::getBoxRoot(), partition),
                          std::ios::binary | std::ios::in | std::ios::out);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // The uptime goes out last: once it is in, so is everything before it.
    static bool published() { return pavo_test::eventually([] { return !value(pavo_status::kClientUptime).empty(); }); }

    InfoRendering mRendering;
};

} // namespace

// The hours cover both edges of the twelve-hour clock: 0 shows as 12 with "a", 11 is the last with
// "a", 12 stays 12 with "p", and 23 becomes 11.
TEST(ClientInfoFormat, TheSoftwareLineReadsTheBuildDateAtItsPlaces)
{
    struct Case { const char* date; const char* line; };
    const Case cases[] = {
        {"2016:07:04-13:05", "0x1f, Mon, 7/4/2016, 1:05p"},
        {"2016:07:04-00:30", "0x1f, Mon, 7/4/2016, 12:30a"},
        {"2016:07:04-09:05", "0x1f, Mon, 7/4/2016, 9:05a"},
        {"2016:07:04-11:59", "0x1f, Mon, 7/4/2016, 11:59a"},
        {"2016:07:04-12:00", "0x1f, Mon, 7/4/2016, 12:00p"},
        {"2016:07:04-23:59", "0x1f, Mon, 7/4/2016, 11:59p"},
        {"2016:12:25-10:00", "0x1f, Sun, 12/25/2016, 10:00a"},   // two-digit month and day keep both
        {"2016/01/01 08:07", "0x1f, Fri, 1/1/2016, 8:07a"},      // the separators are not looked at
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        // Starts with a text of its own to show that the helper replaces the content and does not
        // add to it.
        std::string dateText = "untouched";
        EXPECT_EQ(c.line, ClientInfoManager::formatSoftwareVersion("0x1f", c.date, dateText));
        // "0x1f, " is six characters long, so what follows must be just what went into dateText.
        EXPECT_EQ(std::string(c.line).substr(6), dateText);
    }
}

// A field that is no number or out of its range shows its characters as they
// stand (an hour with the "p" the hour rule gives what is not below 12), and
// a date that is not one names no weekday: no number is made up or wraps.
TEST(ClientInfoFormat, FieldsOutsideTheirRangeShowAsTheyStand)
{
    struct Case { const char* date; const char* line; };
    // Each bad field affects only its own place, and the weekday too if it belongs to the date.
    // Month 13 still lets the day lose its zero; hour 24 stays "24" but keeps "Mon", because the
    // date itself is good. 29 February passes in 2016 and fails in 2015, and year 0 is refused
    // although it consists of digits.
    const Case cases[] = {
        {"2016", "0x1f, ???,   /  /2016,   :  p"},                  // read as blanks where it ends
        {"2016:13:04-13:05", "0x1f, ???, 13/4/2016, 1:05p"},
        {"2016:00:04-13:05", "0x1f, ???, 00/4/2016, 1:05p"},
        {"2016:07:x4-13:05", "0x1f, ???, 7/x4/2016, 1:05p"},
        {"2016:07:32-13:05", "0x1f, ???, 7/32/2016, 1:05p"},
        {"2016:02:29-13:05", "0x1f, Mon, 2/29/2016, 1:05p"},      // a leap day
        {"2015:02:29-13:05", "0x1f, ???, 2/29/2015, 1:05p"},
        {"2016:04:31-13:05", "0x1f, ???, 4/31/2016, 1:05p"},
        {"20x6:07:04-13:05", "0x1f, ???, 7/4/20x6, 1:05p"},
        {"0000:01:01-13:05", "0x1f, ???, 1/1/0000, 1:05p"},
        {"2016:07:04-24:00", "0x1f, Mon, 7/4/2016, 24:00p"},
        {"2016:07:04-13:75", "0x1f, Mon, 7/4/2016, 1:75p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        std::string dateText;
        EXPECT_EQ(c.line, ClientInfoManager::formatSoftwareVersion("0x1f", c.date, dateText));
        EXPECT_EQ(std::string(c.line).substr(6), dateText);
    }
}

// 1 January 2016 is counted as month 13 of 2015: 1 + 36 + 2015 + 503 + 120 + 5 = 2680, which
// leaves 6 modulo 7, "Fri". The dates around the end of February in 1900 and 2000 cover a century
// year without a leap day and one with it.
TEST(ClientInfoFormat, WeekdaysCountJanuaryAndFebruaryWithTheYearBefore)
{
    struct Case { size_t day, month, year; const char* weekday; };
    const Case cases[] = {
        {1, 1, 2016, "Fri"},  {29, 2, 2016, "Mon"}, {1, 3, 2016, "Tue"}, {4, 7, 2016, "Mon"},
        {31, 12, 2015, "Thu"}, {1, 1, 2000, "Sat"}, {1, 3, 2000, "Wed"}, {28, 2, 1900, "Wed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
        EXPECT_EQ(c.weekday, ClientInfoManager::getDayOfWeek(c.day, c.month, c.year));
    }
}

// The dash decides whether anything changes at all: without one even the colons stay.
TEST(ClientInfoFormat, TheKzDateSwapsColonsBeforeTheDashAndKeepsADateWithoutOne)
{
    EXPECT_EQ("2016/07/04 13:05", ClientInfoManager::formatKzDate("2016:07:04-13:05"));
    EXPECT_EQ("2016/07/04 13:05-extra", ClientInfoManager::formatKzDate("2016:07:04-13:05-extra"));
    EXPECT_EQ("2016:07:04 13:05", ClientInfoManager::formatKzDate("2016:07:04 13:05"));
    EXPECT_EQ("", ClientInfoManager::formatKzDate(""));
}

// Whatever the updater wrote, the line comes out whole and nothing stops.
TEST(ClientInfoFormat, ABrokenBuildDateGivesAWholeLineAndAWarning)
{
    pavo_test::LogCapture log;
    // The last text is a full 16 characters and so is not padded. Where char is signed its 0xff
    // bytes are negative, and they must be refused as digits like any other character.
    for (const char* date : {"2016:0x:04-1z:05", "2016:07", "", "\xff\xff\xff\xff-\xff\xff-\xff\xff-\xff\xff-\xff\xff"}) {
        SCOPED_TRACE(date);
        std::string dateText;
        const std::string line = ClientInfoManager::formatSoftwareVersion("0x2", date, dateText);
        EXPECT_EQ(0u, line.find("0x2, ")) << line;
        // With "0x2, " the part before the date is five characters long.
        EXPECT_EQ(line.substr(5), dateText);
    }
    // Comes from the month "0x" in the first text: its first character is a digit and its second
    // is not.
    EXPECT_TRUE(log.contains("A Char was not a numerical character. tens = 0, ones = x"));
    EXPECT_TRUE(log.contains("is shorter than 16 characters"));
    // "/" stands directly before "0" in ASCII, so this tests the lower edge of the digit range.
    EXPECT_EQ(std::numeric_limits<size_t>::max(), ClientInfoManager::charsToInt('/', '1'));
    EXPECT_EQ(42u, ClientInfoManager::charsToInt('4', '2'));
}

TEST_F(ClientInfoTest, PublishesTheImageTheBookkeepingAndTheHardware)
{
    mRendering.temperature = 104;
    // The CAM ID and the serial number are left out so that "N/A" is expected for them. "Tuner" is
    // a key the manager does not look for; it must still reach the statuses with the rest of the
    // map.
    mRendering.versionInformation = {{"HardwareRevisionID", "B2"}, {"ESN", "E-1"}, {"Tuner", "none"}};
    ClientInfoManager manager;
    manager.initClientInfo(&mRendering, nullptr);
    ASSERT_TRUE(published());
    // The values trace back to the fixture: minor version 31 gives "0x1f", the last download's 32
    // gives "0x20", and the seven attempts give "7". The revision is expected under two keys, its
    // own and the label's.
    const std::map<std::string, std::string> expected = {
        {pavo_status::kBuildVersion, "0x1f"},
        {pavo_status::kSoftware, "0x1f, Mon, 7/4/2016, 1:05p"},
        {pavo_status::kKZDate, "2016/07/04 13:05"},
        {pavo_status::kKZVersion, "kz-4711"},
        {pavo_status::kVXCMajorVersion, "3"},
        {pavo_status::kVXCMinorVersion, "0x1f"},
        {pavo_status::kSoftwareDownloadCount, "7"},
        {pavo_status::kLastSoftwareDownload, "0x20"},
        {pavo_status::kSoftwareDownloadIgnored, "No"},
        {pavo_status::kBootImage, "1"},
        {pavo_status::kCamID, "N/A"},
        {pavo_status::kVAZSerialNum, "N/A"},
        {pavo_status::kHardwareRevisionIDLabel, "B2"},
        {pavo_status::kHardwareRevisionID, "B2"},
        {"ESN", "E-1"},
        {"Tuner", "none"},
        {pavo_status::kInternalTemp, "104"},
    };
    for (const auto& entry : expected)
        EXPECT_EQ(entry.second, value(entry.first.c_str())) << entry.first;
    // Only the model and the slash are compared; the maker's part behind them is left open.
    EXPECT_EQ("Q600/", value(pavo_status::kClientReceiver).substr(0, 5));
    manager.shutdown();
    // The manager let the rendering service go when it stopped.
    EXPECT_EQ(1, mRendering.refs());
}

TEST_F(ClientInfoTest, TemperatureAndUptimeFollowEveryRefreshUntilShutdown)
{
    // Created before the manager, so it is also destroyed after it and is there for as long as the
    // manager's thread runs.
    Tolvane::TestClock clock;
    mRendering.temperature = 100;
    ClientInfoManager manager;
    manager.initClientInfo(&mRendering, nullptr);
    ASSERT_TRUE(published());
    EXPECT_EQ("100", value(pavo_status::kInternalTemp));
    const long firstUptime = std::stol(value(pavo_status::kClientUptime));

    mRendering.temperature = 131;
    // The two steps together make up exactly one refresh period.
    clock.advance(ClientInfoManager::kRefreshMs - 1);
    clock.advance(1);
    // The refresh runs on the manager's thread, so the new value has to be waited for after the
    // clock has moved.
    EXPECT_TRUE(pavo_test::eventually([] { return value(pavo_status::kInternalTemp) == "131"; }));
    mRendering.temperatureReadable = false;   // posted as 0, with a warning
    // The refresh that posted 131 had already armed the next one, because the manager arms before
    // it posts. This step therefore cannot come too early.
    clock.advance(ClientInfoManager::kRefreshMs);
    EXPECT_TRUE(pavo_test::eventually([] { return value(pavo_status::kInternalTemp) == "0"; }));
    // The uptime counts whole seconds, so it may still be the same; it must only not go back.
    EXPECT_GE(std::stol(value(pavo_status::kClientUptime)), firstUptime);

    manager.shutdown();
    manager.shutdown();   // the second does nothing
    mRendering.temperatureReadable = true;
    // A readable value that differs from the last posted one: if any refresh still ran after the
    // shutdown, 150 would replace the "0".
    mRendering.temperature = 150;
    clock.advance(3 * ClientInfoManager::kRefreshMs);
    // An explicit call is still queued to the thread, but it finds the manager shut down and posts
    // nothing.
    manager.TimeTemperatureUpdate();
    manager.shutdown();   // a synchronous call: everything queued before it has run
    EXPECT_EQ("0", value(pavo_status::kInternalTemp));
}

TEST_F(ClientInfoTest, WithoutAHeaderOnlyTheHeaderStatusesAreMissing)
{
    // Covers the same 4096 bytes that SetUp wrote, so nothing of the valid header is left. The
    // boot variables lie in another partition and are not touched.
    writeAt("image1", std::vector<uint8_t>(4096, 0xFF));   // an erased slot
    // The read reports failure and yet delivers one entry, so the warning and the posted CAM ID
    // are both expected.
    mRendering.versionReadable = false;
    mRendering.versionInformation = {{"CamID", "C-9"}};
    pavo_test::LogCapture log;
    ClientInfoManager manager;
    manager.initClientInfo(&mRendering, nullptr);
    ASSERT_TRUE(published());
    for (const char* key : {pavo_status::kBuildVersion, pavo_status::kSoftware, pavo_status::kKZDate,
                            pavo_status::kKZVersion, pavo_status::kVXCMajorVersion, pavo_status::kVXCMinorVersion})
        EXPECT_EQ("", value(key)) << key;
    EXPECT_EQ("7", value(pavo_status::kSoftwareDownloadCount));   // the block is still there
    EXPECT_EQ("0x20", value(pavo_status::kLastSoftwareDownload));
    EXPECT_EQ("1", value(pavo_status::kBootImage));
    EXPECT_EQ("C-9", value(pavo_status::kCamID));   // what the map held still goes out
    EXPECT_EQ("N/A", value(pavo_status::kVAZSerialNum));
    EXPECT_TRUE(log.contains("Couldn't get image header"));
    EXPECT_TRUE(log.contains("Couldn't get version information"));
    manager.shutdown();
}

// A box that cannot tell its slot did not boot the second one.
TEST_F(ClientInfoTest, AnUnknownBootedSlotIsNotSlotOne)
{
    // Opening the stream empties the file SetUp wrote, so the entry naming the slot is gone.
    std::ofstream(Tolvane::getBoxRoot() + "/proc/cmdline") << "console=ttyS0,115200\n";
    ClientInfoManager manager;
    manager.initClientInfo(&mRendering, nullptr);
    ASSERT_TRUE(published());
    EXPECT_EQ("0", value(pavo_status::kBootImage));
    // With no known slot there is no header to publish, so the software line stays empty while the
    // other statuses still arrive.
    EXPECT_EQ("", value(pavo_status::kSoftware));
    manager.shutdown();
}

TEST_F(ClientInfoTest, WithoutARenderingServiceNothingIsPublished)
{
    pavo_test::LogCapture log;
    ClientInfoManager manager;
    // This initialization stops before it posts anything, so waiting for the uptime would only
    // time out. The synchronous shutdown serves as the wait instead.
    manager.initClientInfo(nullptr, nullptr);
    manager.shutdown();   // runs after the init on the manager's thread
    EXPECT_TRUE(log.contains("rendering service is NULL, can't initialize client info"));
    // Even the hardware address, which does not come from the rendering service, must be missing:
    // the check for the service comes before the first status.
    for (const char* key : kPublished)
        EXPECT_EQ("", value(key)) << key;
}
