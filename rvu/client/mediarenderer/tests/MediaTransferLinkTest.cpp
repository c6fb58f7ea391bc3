// The link a renderer service keeps to the media transfer: what its release
// does with the activity reports still queued for a service that is going.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MediaTransferDouble.h"
#include "MediaTransferLink.h"
#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"

using pavo_mediatransfer::IBookmarkActivityListener;
using pavo_mediatransfer::IMediaTransfer;
using pavo_rvu_upnp::MediaTransferLink;

namespace {

// A service cut down to its link: each report is queued on the service's
// thread and heard there, as the renderer's services publish them.
class Service final : public IBookmarkActivityListener
{
public:
    Service(Tolvane::IEventDispatcher* thread, std::vector<std::string>& heard)
        : link(this, &IMediaTransfer::setBookmarkActivityListener), mThread(thread), mHeard(heard)
    {
    }
    ~Service() override { link.release(mThread); }

    void handleBookmarkActivity(const std::string& json) override
    {
        (new Tolvane::AsyncCastableEventAgent1<Service, const std::string&, std::string>(this, &Service::hear, json))
            ->send(mThread);
    }
    void clearBookmarkActivity() override {}

    MediaTransferLink<IBookmarkActivityListener> link;

private:
    void hear(const std::string& json) { mHeard.push_back(json); }

    Tolvane::IEventDispatcher* mThread;
    std::vector<std::string>& mHeard;   // touched on mThread only
};

struct Job
{
    std::function<void()> work;
    void run() { work(); }
};

void onThread(Tolvane::IEventDispatcher* thread, std::function<void()> work)
{
    Job job{std::move(work)};
    (new Tolvane::SyncEventAgent0<Job>(&job, &Job::run))->send(thread);
}

int references(IMediaTransfer* transfer)
{
    transfer->AddRef();
    return transfer->Release();
}

// Without the release's turn on the service's thread, the queued report
// would be delivered to a freed service.
TEST(MediaTransferLink, NoQueuedReportReachesAServiceThatIsGone)
{
    struct Case {
        const char* name;
        bool onServiceThread;
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        // Ahead of the release: heard while the service still stands.
        {"released from another thread", false, {"queued"}},
        // Behind the release on the same thread: dropped.
        {"released on the service's thread", true, {}},
    };
    Tolvane::EventThread thread("linktest");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tolvane::SmartPtr<rvu_test::MediaTransferDouble> transfer(new rvu_test::MediaTransferDouble);
        std::vector<std::string> heard;
        std::unique_ptr<Service> service(new Service(&thread, heard));
        service->link.set(transfer);
        ASSERT_EQ(service.get(), transfer->bookmarkListener());
        EXPECT_EQ(2, references(transfer));

        std::function<void()> report = [&] {
            transfer->reportBookmarkActivity("queued");
            service.reset();
        };
        if (c.onServiceThread)
            onThread(&thread, report);
        else
            report();
        onThread(&thread, [] {});   // whatever was left in the queue has had its turn

        EXPECT_EQ(c.heard, heard);
        EXPECT_EQ(nullptr, transfer->bookmarkListener());
        EXPECT_EQ(1, references(transfer));
    }
}

} // namespace
