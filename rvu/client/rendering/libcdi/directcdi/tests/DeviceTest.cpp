/*
 * Checks how a device builds its name from base name and index, when open and close run their
 * hooks, and which text an error number gets. The nodes are plain ones of the simulated driver,
 * and ProbeDevice writes its hooks into a string that the test compares.
 */
#include "CdiTest.h"

#include "directcdi/Device.h"
#include "directcdi/ErrnoLookup.h"

#include "cdisim/PlainNode.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

using cdisim::Op;

namespace {

// Records its hooks, so a test sees when they run.
class ProbeDevice : public DirectCDI::Device
{
public:
    ProbeDevice(const std::string& name, int index, std::string& log) : Device(name, index), mLog(log) {}
    // Closed here and not left to the base destructor, by whose time onClose() of this class could
    // no longer be reached.
    ~ProbeDevice() override { close(); }
    void onOpen() override { mLog += "onOpen "; }
    void onClose() override { mLog += "onClose "; }

private:
    // A reference, so the string must outlive the device; the tests declare it first.
    std::string& mLog;
};

} // namespace

class CdiDeviceTest : public CdiTest
{
protected:
    void SetUp() override
    {
        CdiTest::SetUp();
        for (const char* node : {"/dev/vaz/test", "/dev/vaz/test1", "/dev/vaz/test3"})
            sim().addNode(node, std::make_shared<cdisim::PlainNode>());
    }
};

TEST_F(CdiDeviceTest, IndexIsAppendedOnce)
{
    std::string log;
    ProbeDevice fixed("/dev/vaz/test", 3, log);
    EXPECT_STREQ("/dev/vaz/test3", fixed.getDeviceName());
    // The name was fixed with index 3 at construction. Opening with 5 changes getIndex() but not
    // the node opened.
    ASSERT_TRUE(fixed.open(5, O_RDWR));
    EXPECT_STREQ("/dev/vaz/test3", fixed.getDeviceName());
    EXPECT_EQ(5, fixed.getIndex());
    EXPECT_TRUE(fixed.close());

    ProbeDevice late("/dev/vaz/test", -1, log);
    EXPECT_EQ(-1, late.getIndex());
    // The second round shows that the name stays test1 and does not grow to test11.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(late.open(1, O_RDWR));
        EXPECT_STREQ("/dev/vaz/test1", late.getDeviceName());
        EXPECT_TRUE(late.close());
    }
    EXPECT_EQ((std::vector<std::string>{"open /dev/vaz/test3 O_RDWR = fd", "open /dev/vaz/test1 O_RDWR = fd",
                                        "open /dev/vaz/test1 O_RDWR = fd"}),
              traced("open"));
}

TEST_F(CdiDeviceTest, OpenAndCloseRunTheHooksAndReportFailures)
{
    std::string log;
    ProbeDevice device("/dev/vaz/test", -1, log);
    EXPECT_TRUE(device.close());   // never opened: still the hook
    EXPECT_EQ("onClose ", log);
    EXPECT_TRUE(logged(6, "Device already closed"));

    ASSERT_TRUE(device.open(-1, O_RDWR));
    const int fd = device.getFd();
    // A second open is refused and leaves the descriptor and the hook log untouched.
    EXPECT_FALSE(device.open(-1, O_RDWR));
    EXPECT_TRUE(logged(2, "Device is already opened"));
    EXPECT_EQ(fd, device.getFd());
    EXPECT_EQ("onClose onOpen ", log);

    sim().failRequest("test", Op::Close, 0, EIO);
    EXPECT_FALSE(device.close());
    EXPECT_TRUE(logged(2, std::string("Couldn't close device: ") + DirectCDI::ErrnoLookup(EIO)));
    // A failed close keeps the descriptor, so the close can be tried again.
    EXPECT_EQ(fd, device.getFd());
    EXPECT_TRUE(device.close());
    EXPECT_FALSE(device.isOpen());

    ProbeDevice missing("/dev/vaz/absent", 2, log);
    log.clear();
    EXPECT_FALSE(missing.open(2, O_RDWR));
    EXPECT_TRUE(logged(3, "Couldn't open device [/dev/vaz/absent2]"));
    // onOpen() does not run when the open fails.
    EXPECT_EQ("", log);
}

TEST(CdiErrnoLookup, DriverTextsAndTheSystemsForTheRest)
{
    EXPECT_STREQ("The requested ioctl operation is not available.", DirectCDI::ErrnoLookup(ENOTTY));
    EXPECT_STREQ("The operation failed because of a non-memory related error.", DirectCDI::ErrnoLookup(EIO));
    EXPECT_EQ(0, strncmp("An attempt to perform an operation on an invalid file descriptor",
                         DirectCDI::ErrnoLookup(EBADF), 60));
    EXPECT_EQ(0, strncmp("The device is unable to perform requested operation.", DirectCDI::ErrnoLookup(ENXIO), 50));
    EXPECT_EQ(0, strncmp("The operation failed because of a lack of available memory.", DirectCDI::ErrnoLookup(ENOMEM), 55));
    // EACCES has no text of the driver's own, so the system's is used.
    EXPECT_STREQ(strerror(EACCES), DirectCDI::ErrnoLookup(EACCES));
}
