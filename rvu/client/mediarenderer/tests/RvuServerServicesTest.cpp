// The selected server's answers as the client reads them (the UI listing in
// either capitalisation, the time), and the subscription listener: which
// events reach the override listener or the image handler, on which thread,
// and the growing pauses before a refused subscription is restarted.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "RvuServerServices.h"
#include "RvuSubscriptionListener.h"
#include "Var.h"
#include "kz/Clock.h"
#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/Supports.h"

using namespace pavo_rvu_upnp;

namespace {

// The ids z, a and none at all come out in that order, which rules out sorting by id. An element
// other than ui is skipped, and a ui without id or name still makes an entry.
TEST(UIListing, EntriesInDocumentOrder)
{
    const std::string listing =
        "<?xml version=\"1.0\"?>\n<uilist xmlns=\"urn:schemas-upnp-org:remoteui:uilist-1-0\">"
        "<ui><uiID>z</uiID><name>Guide</name><description>Listings</description>"
        "<protocol shortName=\"RVU-RUI\"><uri>rvu://10.0.0.5:5555/</uri><uri>rvu://10.0.0.5:5557/</uri></protocol></ui>"
        "<note>not a ui</note>"
        "<ui><uiID>a</uiID><name>Kids</name></ui>"
        "<ui><protocol shortName=\"DLNA-HTML5\"></protocol></ui>"
        "</uilist>";
    Tolvane::vector<RemoteUI> uis = RvuServerServices::parseUIListing(listing);
    // The list has four children, one of them the note, hence three entries.
    ASSERT_EQ(3u, uis.size());
    EXPECT_EQ("z", uis[0].uiID);
    EXPECT_EQ("Guide", uis[0].name);
    EXPECT_EQ("Listings", uis[0].description);
    EXPECT_EQ("RVU-RUI", uis[0].protocol);
    EXPECT_EQ("rvu://10.0.0.5:5555/", uis[0].uri.getString());   // the first uri only
    EXPECT_EQ("a", uis[1].uiID);
    EXPECT_EQ("", uis[1].description);
    EXPECT_EQ("", uis[1].protocol);                               // no protocol element
    EXPECT_EQ("", uis[1].uri.getString());
    EXPECT_EQ("DLNA-HTML5", uis[2].protocol);
    // A protocol without a uri leaves the entry in the list with an empty URI. The older root,
    // tested below, yields no entry in that case.
    EXPECT_EQ("", uis[2].uri.getString());
}

TEST(UIListing, OlderCapitalisationOrUnreadableDocuments)
{
    // An entry, then nesting far deeper than the XML reader's stack allows.
    std::string deep = "<uilist><ui><uiID>x</uiID><protocol shortName=\"P\"><uri>rvu://h:1/</uri></protocol></ui>";
    // The opened elements are not closed again, and a complete entry stands before them. The
    // expected result is empty, so a document that fails late must not give back the entries read
    // before the failure.
    for (int i = 0; i < 60000; ++i)
        deep += "<ui>";
    // Each expected string is name|protocol|uri|uiID, in the order in which the loop below joins
    // them.
    struct Case { const char* text; std::vector<std::string> names; };
    // The last case points into deep, so that string must not be changed or destroyed while the
    // table is in use. In the first case the name, protocol and id of the document (Main, P, x) do
    // not show up: the older root gives a fixed name and protocol, an empty id and the URI of the
    // document.
    const Case cases[] = {
        // An older server's root: one RVU UI at the first ui's first uri.
        {"<UIlist><ui><uiID>x</uiID><name>Main</name><protocol shortName=\"P\"><uri>rvu://h:1/</uri></protocol></ui>"
         "<ui><protocol><uri>rvu://h:2/</uri></protocol></ui></UIlist>",
         {"RCTT-RUI|RVU-RUI|rvu://h:1/|"}},
        {"<UIlist><ui><protocol shortName=\"P\"></protocol></ui></UIlist>", {}},
        {"<UIlist></UIlist>", {}},
        {"<other><ui><uiID>x</uiID></ui></other>", {}},
        {"<uilist><ui><uiID>x</ui></uilist>", {}},   // not well-formed
        {"", {}},
        {"\xff\xfe<", {}},
        {deep.c_str(), {}},
    };
    for (const Case& c : cases) {
        // The trace is cut to 80 characters because the deep document is about 240,000 characters
        // long (60,000 times the four of "<ui>").
        SCOPED_TRACE(std::string(c.text).substr(0, 80));
        std::vector<std::string> got;
        Tolvane::vector<RemoteUI> uis = RvuServerServices::parseUIListing(c.text);
        for (unsigned i = 0; i < uis.size(); ++i)
            got.push_back(uis[i].name + "|" + uis[i].protocol + "|" + uis[i].uri.getString() + "|" + uis[i].uiID);
        EXPECT_EQ(c.names, got);
    }
}

// Reading stops at the first character that is not a digit, so "12abc" gives 12. A leading space
// or minus sign stops it at once, and the resulting 0 can't be told from a real 0.
TEST(CurrentTime, LeadingDecimalDigits)
{
    struct Case { const char* text; uint32_t value; };
    const Case cases[] = {
        {"1765432100", 1765432100u}, {"12abc", 12}, {"abc12", 0}, {"", 0}, {" 5", 0}, {"-5", 0},
        {"4294967295", UINT32_MAX},  {"99999999999", UINT32_MAX},   // beyond 32 bits: the largest, not a wrapped value
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, RvuServerServices::leadingNumber(c.text)) << c.text;
}

TEST(DeviceProfile, FourLinesWithoutTrailingLineFeed)
{
    const std::string profile = RvuServerServices::kDeviceProfile;
    // Comparing the position with 0 pins this text to the very start of the profile, so nothing
    // may come before the root element.
    EXPECT_EQ(0u, profile.find("<deviceprofile xmlns=\"urn:schemas-upnp-org:remoteui:devprofile-1-0\" "
                               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                               "xsi:schemaLocation=\"urn:schemas-upnp-org:remoteui:devprofile-1-0 DeviceProfile.xsd\">\n"));
    EXPECT_NE(std::string::npos, profile.find(">\n<maxHoldUI>0</maxHoldUI>\n<protocol shortName=\"RVU-RUI\" />\n"
                                              "</deviceprofile>"));
    // The last character is the closing bracket of the end tag; a line feed added after it would
    // fail here.
    EXPECT_EQ('>', profile.back());
}

// The control as the listener sees it: the server's answers and the
// subscription calls, recorded.
class FakeControl final : public KZCOM::Supports<IRvuUPnPControl>
{
public:
    // Guards calls: the listener calls in on the event thread while the test reads the list on its
    // own.
    std::mutex lock;
    std::vector<std::string> calls;
    void note(const std::string& call)
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(call);
    }

    // The answers are fixed values that no event carries, so a test that hears FRENCH knows the
    // listener asked the control and did not pass on the value from the event.
    std::string getLanguage() override { note("getLanguage"); return "FRENCH"; }
    std::string getScrollingEffects() override { note("getScrollingEffects"); return "OFF"; }
    // One parameter is returned, which the recording listener below reports as "cc 1". The flag is
    // noted too, so that a test can check that local settings were asked for.
    CCParameters getCCParameters(bool withLocal) override
    {
        note(withLocal ? "getCCParameters 1" : "getCCParameters 0");
        CCParameters parameters;
        parameters.add("FontSize", "SMALL");
        return parameters;
    }
    // Only the call is noted, not which listener was passed, and nothing is really subscribed; a
    // refusal has to be played by the test through notifyFailed.
    void subscribeToClientOverride(IClientOverrideListener*) override { note("subscribe"); }
    void unsubscribeClientOverride(IClientOverrideListener*) override { note("unsubscribe"); }

    // From here on the methods just complete the interface. They note nothing, so a call to one of
    // them leaves no trace in the list.
    bool init(pavo::net::INetworkInterfaceMonitor*, Tolvane::vector<std::string>,
              Tolvane::map<std::string, remoteDeviceAllowedInterfaces>) override { return false; }
    bool shutdown() override { return false; }
    bool addMediaRenderer(pavo_mediatransfer::IMediaTransfer*, const RvuDeviceInfo&, bool, bool) override { return false; }
    void removeMediaRenderer() override {}
    void resetTransportState() override {}
    Tolvane::vector<RvuServer> findRvuServers(unsigned int) override { return {}; }
    std::string getCachedServerHost() override { return ""; }
    bool clearKnownRvuServer() override { return false; }
    bool setKnownRvuServer() override { return false; }
    bool setServerSelection(RvuServer*) override { return false; }
    void addUPnPErrorHandler(pavo_upnp::IUPnPErrorHandler*) override {}
    Tolvane::URI getCompatibleUI() override { return Tolvane::URI(); }
    Tolvane::vector<RemoteUI> getCompatibleUIs() override { return {}; }
    void subscribeToClientImageManager(ICiaUpdateHandler*) override {}
    void unsubscribeClientImageManager() override {}
    void initClientOverride() override {}
    uint32_t getCurrentTime() override { return 0; }
    bool updateUPnPServiceParam(std::string, std::string, std::string, bool) override { return false; }
    void setBasicManagementListener(IBasicManagementListener*) override {}
    void enableRvuServerCache(bool) override {}
    Tolvane::vector<RvuServer> getRvuServers() override { return {}; }
    void removeFromCache(RvuServer*) override {}
    void addServerListListener(IServerListListener*) override {}
    void removeServerListListener(IServerListListener*) override {}
};

// Records each call with the thread it came on.
class RecordingOverrides final : public IClientOverrideListener, public ICiaUpdateHandler
{
public:
    // The thread given here is the one on which the override calls are expected; note() compares
    // against it.
    explicit RecordingOverrides(Tolvane::IEventDispatcher* thread) : mThread(thread) {}

    void handleUpdateLanguage(std::string language) override { note("language " + language); }
    void handleUpdateCCParameters(CCParameters& parameters) override
    {
        note("cc " + std::to_string(parameters.size()));
    }
    void handleUpdateScrollingEffects(const std::string& effects) override { note("scrolling " + effects); }
    bool getCCStatus() const override { return true; }
    // Written out instead of going through note(), so the image call is recorded without the
    // thread check and can't set offThread.
    void handleNewImageIdReceived() override
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back("image");
        changed.notify_all();
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> calls;
    // Stays true once a call has come on another thread, so one look at the end covers all calls
    // made through note().
    bool offThread = false;

private:
    void note(const std::string& call)
    {
        std::lock_guard<std::mutex> hold(lock);
        offThread = offThread || !mThread->isThreadCurrent();
        calls.push_back(call);
        changed.notify_all();
    }
    Tolvane::IEventDispatcher* mThread;
};

class SubscriptionListenerTest : public ::testing::Test
{
protected:
    // The listener posts its work to this thread, and the tests call it from their own, so results
    // have to be waited for with drain().
    SubscriptionListenerTest() : thread("RvuUPnPControl"), listener(control, &thread), overrides(&thread)
    {
        // Loopback's hardware address is all zeros.
        Tolvane::vector<std::string> names;
        names.push_back("lo");
        listener.setInterfaces(names);
    }

    // Everything posted so far has run once a call queued after it has; a
    // timed event that fell due is queued before the first of two such
    // calls returns.
    void drain()
    {
        // A synchronous send returns after run() has finished, which is why an object on this
        // stack frame can be the target.
        struct Nothing {
            void run() {}
        } nothing;
        (new Tolvane::SyncEventAgent0<Nothing>(&nothing, &Nothing::run))->send(&thread);
        (new Tolvane::SyncEventAgent0<Nothing>(&nothing, &Nothing::run))->send(&thread);
    }

    // The variables keep the order in which they are given, which lets a test show that the order
    // of delivery does not follow the order in the event.
    static pavo_upnp::Vars event(const std::vector<std::pair<std::string, std::string>>& values)
    {
        pavo_upnp::Vars vars;
        for (const auto& v : values)
            vars.push_back(pavo_upnp::Var(v.first, v.second, pavo_upnp::kVarString, true));
        return vars;
    }

    std::vector<std::string> heard()
    {
        // Draining comes before the lock is taken. The queued calls take the same lock to record
        // themselves, so holding it while waiting for them would block both threads for good.
        drain();
        std::lock_guard<std::mutex> hold(overrides.lock);
        return overrides.calls;
    }

    // The address of the loopback interface set in the constructor, and so the value that marks an
    // event as meant for this client.
    static constexpr const char* kOurs = "00:00:00:00:00:00";
    // The listener is built from control and thread, so both are declared before it. Destruction
    // runs the other way and ends the listener before either of them.
    FakeControl control;
    Tolvane::EventThread thread;
    RvuSubscriptionListener listener;
    RecordingOverrides overrides;
};

TEST_F(SubscriptionListenerTest, HardwareAddressesStopAtTheFirstInterfaceWithout)
{
    Tolvane::vector<std::string> names;
    names.push_back("lo");
    names.push_back("no-such-if0");
    names.push_back("lo");
    listener.setInterfaces(names);
    Tolvane::vector<std::string> addresses = listener.getHardwareAddresses();
    // One address and not two: the second "lo" stands behind the unknown name and is no longer
    // looked at.
    ASSERT_EQ(1u, addresses.size());
    EXPECT_EQ(kOurs, addresses[0]);

    names.erase(0);   // the unknown interface first: none at all
    listener.setInterfaces(names);
    EXPECT_EQ(0u, listener.getHardwareAddresses().size());
}

TEST_F(SubscriptionListenerTest, OnlyEventsAddressedToThisClientAreFetchedOnTheControlThread)
{
    listener.setOverrideListener(&overrides);
    listener.notify(event({{"UpdateLanguage", "02:11:22:33:44:55"}}));   // another client
    listener.notify(event({{"UpdateLanguage", "00:00:00:00:00:0"}}));    // not exactly ours
    listener.notify(event({{"Unrelated", kOurs}}));
    // The list is read after a drain, so an update that was wrongly queued would have arrived by
    // now.
    EXPECT_EQ(std::vector<std::string>{}, heard());

    // One event for all three: captions first, the language last.
    listener.notify(event({{"UpdateLanguage", kOurs}, {"UpdateScrollingEffects", kOurs}, {"UpdateCCParameters", kOurs}}));
    // The event lists language, scrolling and captions, but they are heard as captions, scrolling
    // and language, so the listener sets the order itself.
    EXPECT_EQ((std::vector<std::string>{"cc 1", "scrolling OFF", "language FRENCH"}), heard());
    EXPECT_FALSE(overrides.offThread);
    std::lock_guard<std::mutex> hold(control.lock);
    // One fetch for each update and no more. The event carries only the address; the new values
    // come from these calls.
    EXPECT_EQ((std::vector<std::string>{"getCCParameters 1", "getScrollingEffects", "getLanguage"}), control.calls);
}

TEST_F(SubscriptionListenerTest, ImageEventGoesOnlyToTheImageHandler)
{
    listener.setOverrideListener(&overrides);
    // One object plays both roles, so a language update that slipped through would appear in the
    // same list as the image call.
    listener.setCiaHandler(&overrides);
    listener.notify(event({{"NewImageID", "12.5"}, {"UpdateLanguage", kOurs}}));
    // The event also holds a language update addressed to this client, and it is dropped: an image
    // id ends the handling of the event.
    EXPECT_EQ(std::vector<std::string>{"image"}, heard());

    // Without a handler or listener the events are only logged.
    listener.setCiaHandler(nullptr);
    listener.setOverrideListener(nullptr);
    listener.notify(event({{"NewImageID", "12.6"}}));
    listener.notify(event({{"UpdateLanguage", kOurs}}));
    // The list is not cleared between the two halves of the test, so the single entry is the one
    // from the first event.
    EXPECT_EQ(std::vector<std::string>{"image"}, heard());
}

TEST_F(SubscriptionListenerTest, InitFetchesLanguageAndCaptionsButNotScrolling)
{
    listener.initAllEvents();   // no listener yet: nothing
    EXPECT_EQ(std::vector<std::string>{}, heard());
    listener.setOverrideListener(&overrides);
    listener.initAllEvents();
    // The order differs from that of an event: here the language comes before the captions.
    EXPECT_EQ((std::vector<std::string>{"language FRENCH", "cc 1"}), heard());
}

TEST_F(SubscriptionListenerTest, QueuedUpdatesAreDroppedWhenCancelled)
{
    listener.setOverrideListener(&overrides);
    // Hold the thread so the updates stay queued.
    std::mutex gate;
    // The test thread holds the gate first, so the blocker stops the event thread as soon as it
    // runs, and whatever is posted later waits behind it.
    gate.lock();
    struct Blocker {
        std::mutex* gate;
        void run() { std::lock_guard<std::mutex> wait(*gate); }
    } blocker{&gate};
    (new Tolvane::AsyncEventAgent0<Blocker>(&blocker, &Blocker::run))->send(&thread);
    listener.notify(event({{"UpdateLanguage", kOurs}}));
    listener.initAllEvents();
    // Cancelling has to happen while the thread is still held; with the gate open the updates
    // could run before they are cancelled.
    listener.cancelDeferred();
    // Must come before heard(), whose drain waits for the event thread and would otherwise hang
    // behind the blocker.
    gate.unlock();
    EXPECT_EQ(std::vector<std::string>{}, heard());
}

TEST_F(SubscriptionListenerTest, RefusedSubscriptionRestartsAfterDoublingPausesUpToTheCap)
{
    // The pauses follow this clock, which the test moves by hand. The nine pauses below add up to
    // 243,000 ms, over four minutes that nobody has to wait for.
    Tolvane::TestClock clock;
    listener.setOverrideListener(&overrides);
    auto refuse = [&](unsigned code) {
        listener.notifyFailed(Tolvane::SmartPtr<pavo_http::WebResponse>(new pavo_http::WebResponse(code)));
    };
    // The count is a running total over the whole test. Draining first lets a restart that has
    // just fallen due reach the control before the calls are counted.
    auto restarts = [&] {
        drain();
        std::lock_guard<std::mutex> hold(control.lock);
        return std::count(control.calls.begin(), control.calls.end(), "subscribe");
    };

    // Server errors are not retried.
    refuse(503);
    // Advancing by the longest pause gives a wrongly planned restart time to happen, whatever
    // pause it had been given.
    clock.advance(RvuSubscriptionListener::kMaxRetryMs);
    EXPECT_EQ(0, restarts());

    std::vector<unsigned> pauses;
    for (int i = 0; i < 9; ++i) {
        // Read before the refusal, because it tells the pause the next refusal will get; the
        // refusal itself moves it on.
        const unsigned pause = listener.nextRetryMs();
        pauses.push_back(pause);
        refuse(412);
        refuse(412);   // a second refusal while one restart waits adds none
        // The step is split to pin the moment: nothing may happen one millisecond early, and the
        // restart must have happened one millisecond later.
        clock.advance(pause - 1);
        EXPECT_EQ(i, restarts()) << "early after " << pause;
        clock.advance(1);
        EXPECT_EQ(i + 1, restarts()) << pause;
    }
    // The pause doubles from 1000 to 32000; the next doubling would be 64000 and is held at 60000.
    // The second refusal in each round does not double it again.
    EXPECT_EQ((std::vector<unsigned>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}), pauses);
    {
        std::lock_guard<std::mutex> hold(control.lock);
        // A restart drops the old subscription before asking for a new one, so these two calls
        // close the list in this order.
        EXPECT_EQ("unsubscribe", control.calls[control.calls.size() - 2]);
        EXPECT_EQ("subscribe", control.calls.back());
    }

    // An event shows the subscription stands: the next refusal starts afresh.
    listener.notify(event({{"UpdateLanguage", ""}}));
    // The event's value is empty and so addresses no client, yet its arrival alone takes the pause
    // from 60000 back to the first one.
    EXPECT_EQ(RvuSubscriptionListener::kFirstRetryMs, listener.nextRetryMs());

    // A restart that is pending when the listener goes away does not happen.
    refuse(412);
    listener.cancelDeferred();
    clock.advance(RvuSubscriptionListener::kMaxRetryMs);
    // Nine restarts come from the loop above; a tenth would mean that cancelDeferred had left the
    // timed restart in place.
    EXPECT_EQ(9, restarts());
}

} // namespace
