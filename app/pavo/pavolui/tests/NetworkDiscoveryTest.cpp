// The network-discovery provider and its screens on a simulated box with
// the application's descriptions, texts and images, the application's
// server searcher over a scripted UPnP control, and the client loop's wait
// on a thread of its own; its time-outs run on the test clock.
// PAVO_UPDATE_REFERENCES=1 rewrites the reference picture.

#include "SettingsBox.h"

#include "FakeControl.h"
#include "NetworkDiscoveryProvider.h"
#include "NetworkDiscoveryScreens.h"
#include "ServerSearcher.h"

#include "Button.h"
#include "TextGrid.h"

#include "StatusNames.h"
#include "pavocommon/StringParser.h"

#include <gtest/gtest.h>

#include <future>

using namespace lui_test;
using pavo_localui::NetworkDiscoveryProvider;
using pavo_rvu_upnp::RvuServer;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

// Names shared by elements and screens: this one is started and stopped as an element, and top()
// also returns it as a screen name.
const char kConnecting[] = "NetworkConnecting";
const char kServerSelect[] = "ServerSelect";
const char kConnectionCheck[] = "ConnectionCheck";
const char kDown[] = "Network Not Connected";

std::vector<RvuServer> servers(unsigned count)
{
    std::vector<RvuServer> list;
    for (unsigned i = 0; i < count; ++i)
        list.push_back(pavo_test::server("192.0.2." + std::to_string(10 + i), "Server" + std::to_string(i)));
    return list;
}

} // namespace

class NetworkDiscoveryTest : public SettingsBox
{
protected:
    void SetUp() override
    {
        SettingsBox::SetUp();
        // A fatal assertion leaves only the function it is in, so a failed base set-up has to be
        // asked about here before mUI is used.
        if (HasFatalFailure())
            return;
        mControl = new pavo_test::FakeControl();
        mProvider = new NetworkDiscoveryProvider(mUI.get(), mControl.get());
        mUI->registerProvider(mProvider.get());
        // Searcher and provider work over the same control, so whatever a test scripts or holds on
        // mControl governs the searches of the wait.
        mSearcher.reset(new pavoapp::ServerSearcher(mControl.get()));
        // A down network that the tests bring up: a change either way.
        post(pavo_status::kNetworkConnectivity, "Network Connected");
        post(pavo_status::kNetworkConnectivity, kDown);
        start(kConnecting);
    }

    // Takes things down in the order the waiting thread needs: a held search pass is let go,
    // stopping the providers ends the wait, and only after the thread has had time to return are
    // the searcher and the provider it uses released. The null checks cover a SetUp that stopped
    // early.
    void TearDown() override
    {
        if (mControl)
            mControl->hold(false);
        if (mUI)
            mUI->StopAllProviders();
        // The future is valid only between beginWait() and get(); waiting on it outside that span
        // is undefined.
        if (mWait.valid())
            mWait.wait_for(std::chrono::seconds(30));
        mSearcher.reset();
        mProvider = nullptr;
        SettingsBox::TearDown();
    }

    // Returns after the status manager has been synced and then the local UI drained, in that
    // order, so that work the new status hands to the local UI is covered as well.
    void post(const std::string& key, const std::string& value)
    {
        StatusManager::getInstance(false)->postStatus(key, value);
        StatusManager::getInstance(false)->sync(10000);
        drainLui();
    }

    // The client loop's wait, begun on its own thread.
    void beginWait()
    {
        // With launch::async the wait surely gets its own thread. A deferred one would not run
        // until get(), and wait_for would report "deferred" instead of the "timeout" and "ready"
        // the tests compare with.
        mWait = std::async(std::launch::async, [this] { return mProvider->waitForServerSelected(mSearcher.get()); });
        // The log line is the sign that the thread is inside the wait; without it a test could
        // post its network change before anyone waits.
        ASSERT_TRUE(eventually([&] { return count(2, "Pavo is now waiting for a server") > 0; }));
        drainLui();
    }

    // The 30 seconds are real time, not the test clock's. Asserting this before get() keeps a wait
    // that never ends from blocking the test there.
    bool waitEnded() { return mWait.wait_for(std::chrono::seconds(30)) == std::future_status::ready; }

    // Counts only log lines equal to the whole message; a line that merely contains it does not
    // count.
    int count(int level, const std::string& message)
    {
        const std::vector<std::string> lines = loggedAt(level);
        return int(std::count(lines.begin(), lines.end(), message));
    }

    // Moves the test clock, then drains twice, so that work queued while the first drain runs gets
    // its turn too.
    void advance(unsigned ms)
    {
        mClock->advance(ms);
        drainLui();
        drainLui();
    }

    std::string top() { return mUI->getScreenManager()->getCurrentScreen(); }

    // Null while the screen has no foreground, or when no widget of that name is a TextGrid.
    kz_widgets::TextGrid* serverList()
    {
        kz_widgets::Container* tree = mUI->getScreenManager()->getScreenForeground(kServerSelect);
        return tree ? dynamic_cast<kz_widgets::TextGrid*>(tree->findWidget("ServerList")) : nullptr;
    }

    // Gives the label as the button holds it, a string key such as "NetworkDiscovery.Retry" and
    // not the translated text; empty when there is no such button.
    std::string buttonLabel()
    {
        kz_widgets::Container* tree = mUI->getScreenManager()->getScreenForeground(kServerSelect);
        auto* button = tree ? dynamic_cast<kz_widgets::Button*>(tree->findWidget("ServerSelectOneOptionButton")) : nullptr;
        std::string label, pre, post;
        if (button)
            button->getLabelAttributes(label, pre, post);
        return label;
    }

    Tolvane::SmartPtr<pavo_test::FakeControl> mControl;
    Tolvane::SmartPtr<NetworkDiscoveryProvider> mProvider;
    std::unique_ptr<pavoapp::ServerSearcher> mSearcher;
    std::future<RvuServer> mWait;
};

TEST_F(NetworkDiscoveryTest, OneServerIsTakenAtOnceWithoutAList)
{
    mControl->script({servers(1)});
    beginWait();
    post(pavo_status::kNetworkConnectivity, "Network Connected");
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ("uuid:Server0", mWait.get().udn);
    // Looks through the whole stack, not just the top, so a list hidden under another screen would
    // fail too.
    EXPECT_FALSE(mUI->getScreenManager()->isScreenInStack(kServerSelect));
}

TEST_F(NetworkDiscoveryTest, TwoServersShowTheListAndTheChoiceEndsTheWait)
{
    mControl->script({servers(2)});
    beginWait();
    post(pavo_status::kNetworkConnectivity, "Network Connected");
    // Drains inside the poll, so the local UI's pending work is done before each look at the top
    // screen.
    ASSERT_TRUE(eventually([&] { drainLui(); return top() == kServerSelect; }));
    EXPECT_EQ("NetworkDiscovery.Refresh", buttonLabel());
    // The focus begins on row 0, so one Down reaches row 1 and Select must give Server1; a lost
    // key press would give Server0.
    press(Keys::kKeyDown);
    press(Keys::kKeySelect);
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ("uuid:Server1", mWait.get().udn);
    EXPECT_EQ(kConnecting, top());
}

TEST_F(NetworkDiscoveryTest, NoServerIn10SecondsShowsAnEmptyListWithRetry)
{
    mControl->hold(true);   // a pass that never answers
    beginWait();
    post(pavo_status::kNetworkConnectivity, "Network Connected");
    // The clock may move only once a search pass has reached the control, so that the time-out
    // measured belongs to a running search.
    ASSERT_TRUE(mControl->waitForPasses(1));
    // Checks the limit from both sides: one millisecond short still shows the connecting screen,
    // the last one brings the list.
    advance(NetworkDiscoveryProvider::kSearchTimeoutMs - 1);
    EXPECT_EQ(kConnecting, top());
    advance(1);
    ASSERT_EQ(kServerSelect, top());
    EXPECT_EQ("NetworkDiscovery.Retry", buttonLabel());
    EXPECT_FALSE(serverList()->isExposed());
    // Nowhere to move; Select starts a new search and re-arms the time-out.
    for (Keys::Keys key : {Keys::kKeyUp, Keys::kKeyDown, Keys::kKeyChannelUp, Keys::kKeyChannelDown})
        EXPECT_TRUE(press(key));
    press(Keys::kKeySelect);
    EXPECT_EQ(kConnecting, top());
    advance(NetworkDiscoveryProvider::kSearchTimeoutMs);
    EXPECT_EQ(kServerSelect, top());
    // A wait of zero only asks for the state: "timeout" means the client loop is still waiting,
    // since an empty list chooses nothing.
    EXPECT_EQ(std::future_status::timeout, mWait.wait_for(std::chrono::milliseconds(0)));
}

TEST_F(NetworkDiscoveryTest, NetworkDownFor15SecondsOpensTheConnectionCheck)
{
    beginWait();
    post(pavo_status::kNetworkConnectivity, "Network Connected");
    // Up and then down again makes the loss a fresh change within the wait, from which the
    // time-out is counted.
    post(pavo_status::kNetworkConnectivity, kDown);
    advance(NetworkDiscoveryProvider::kNetworkTimeoutMs - 1);
    EXPECT_FALSE(mUI->isElementActive(kConnectionCheck));
    advance(1);
    ASSERT_TRUE(mUI->waitForElementStarted(kConnectionCheck, 30000));
    EXPECT_EQ(kDown, mProvider->getConnectionCheckReason());
    // The wait goes on behind it; the network coming back closes the check.
    EXPECT_EQ(std::future_status::timeout, mWait.wait_for(std::chrono::milliseconds(0)));
    post(pavo_status::kNetworkConnectivity, "Network Connected");
    EXPECT_TRUE(eventually([&] { return !mUI->isElementActive(kConnectionCheck); }));
}

TEST_F(NetworkDiscoveryTest, ClosingTheConnectingElementEndsTheWaitWithNoServer)
{
    beginWait();
    ASSERT_TRUE(mUI->stopProvider(kConnecting, pavo_rendering::InputEvent()));
    ASSERT_TRUE(waitEnded());
    // An empty udn is how the wait says that it ended without a server.
    EXPECT_TRUE(mWait.get().udn.empty());
    // Not running any more: a further wait returns at once.
    EXPECT_TRUE(mProvider->waitForServerSelected(mSearcher.get()).udn.empty());
}

TEST_F(NetworkDiscoveryTest, NineServersShowTheFirstEightInTheSearchersOrder)
{
    mControl->script({servers(9)});
    beginWait();
    post(pavo_status::kNetworkConnectivity, "Network Connected");
    ASSERT_TRUE(eventually([&] { drainLui(); return top() == kServerSelect; }));
    kz_widgets::TextGrid* list = serverList();
    ASSERT_TRUE(list);
    for (unsigned row = 0; row < 8; ++row)
        EXPECT_EQ("Server" + std::to_string(row) + " - 192.0.2." + std::to_string(10 + row),
                  list->getTextValue(row, 0));
    EXPECT_EQ(1, count(2, "Too many servers found to display all. Displaying first 8 servers."));
    // From the last row down to the button and back.
    for (int i = 0; i < 7; ++i)
        press(Keys::kKeyDown);
    // Seven Downs have led from row 0 to row 7; this eighth goes to the button, and Up returns to
    // row 7, so Select gives Server7.
    press(Keys::kKeyDown);
    press(Keys::kKeyUp);
    press(Keys::kKeySelect);
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ("uuid:Server7", mWait.get().udn);
}

TEST_F(NetworkDiscoveryTest, ServerSelectPictureAt1920x1080MatchesItsReference)
{
    mControl->script({servers(3)});
    beginWait();
    post(pavo_status::kNetworkConnectivity, "Network Connected");
    ASSERT_TRUE(eventually([&] { drainLui(); return top() == kServerSelect; }));
    drainLui();
    EXPECT_TRUE(matchesReference(screenPicture(), reference("server_select_1920x1080.png"), 2));
}

// A chosen index outside the list selects nothing; the wait goes on.
TEST_F(NetworkDiscoveryTest, AChoiceOutsideTheListSelectsNothing)
{
    // No server has been found at this point, so index 0 lies outside the list just as -1 and 5
    // do.
    beginWait();
    for (int index : {-1, 0, 5})
        mProvider->serverSelected(index);
    EXPECT_EQ(std::future_status::timeout, mWait.wait_for(std::chrono::milliseconds(0)));
    // Since no choice counted, the wait has to be ended by hand.
    mProvider->abortWaitForServer();
    ASSERT_TRUE(waitEnded());
    EXPECT_TRUE(mWait.get().udn.empty());
}

TEST(ServerSelectRow, HostOfALocation)
{
    struct Case {
        const char* location;
        const char* host;
    };
    const Case cases[] = {
        {"http://192.0.2.7:8200/desc.xml", "192.0.2.7"},
        {"http://server.local/desc.xml", "server.local/desc.xml"},   // no port: host and path
        {"192.0.2.7", "192.0.2.7"},                                  // no "://": shown whole
        {"http://", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.host, pavo_localui::ServerSelectScreen::hostOf(c.location)) << c.location;
}

// Wi-Fi platform: with no primary SSID on an initialised wireless network,
// the wireless set-up takes over and the wait ends at once.
class NetworkDiscoveryWifiTest : public NetworkDiscoveryTest
{
protected:
    std::string platform() override { return "\"hasWifi\": true"; }
};

TEST_F(NetworkDiscoveryWifiTest, NoPrimarySsidOnAnInitialisedNetworkEndsTheWait)
{
    // A value first, then the empty one, so that the missing SSID arrives as a change.
    post(pavo_status::kPrimarySSID, "x");
    post(pavo_status::kPrimarySSID, "");
    post(pavo_status::kWifiNetworkInitalized, "Common.Yes");
    beginWait();
    post(pavo_status::kNetworkConnectivity, "Network Connected");
    // The clock is not advanced after this, so the wait must end on the loss itself and not on the
    // network time-out.
    post(pavo_status::kNetworkConnectivity, kDown);
    ASSERT_TRUE(waitEnded());
    EXPECT_TRUE(mWait.get().udn.empty());
}

// Every text the screens name is in each language's own table.
TEST(NetworkDiscoveryTexts, EachLanguageHasItsOwn)
{
    const char* const keys[] = {"NetworkDiscovery.Refresh", "NetworkDiscovery.Retry",
                                "NetworkDiscovery.ServerSelectTitle", "NetworkDiscovery.ConnectionCheckTitle",
                                "NetworkDiscovery.MocaNotFound", "NetworkDiscovery.4KTV.NotDetected"};
    std::map<std::string, pavo_common::StringTable> texts;
    for (const char* language : {"english", "spanish", "portuguese"})
        texts[language] =
            pavo_common::StringParser::getStringsFromXML(std::string(PAVO_ASSETS_DIR) + "/lang/" + language + "_lui.xml");
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        const std::string* english = texts["english"].getValue(key);
        const std::string* spanish = texts["spanish"].getValue(key);
        const std::string* portuguese = texts["portuguese"].getValue(key);
        // getValue gives a pointer, so a key missing from a table stops the test here, before the
        // comparisons dereference it.
        ASSERT_TRUE(english && spanish && portuguese);
        // A text equal to the English one would mean that it was copied and not translated;
        // Spanish and Portuguese are not compared with each other.
        EXPECT_NE(*english, *spanish);
        EXPECT_NE(*english, *portuguese);
    }
}
