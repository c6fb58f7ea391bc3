#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WebRequest.h"
#include "WebSocket.h"
#include "kz/SmartPtr.h"

namespace pavo_kdx {

// Answers the requests for the logs that a script writes anew, away from the
// web server's thread, so that a slow script holds up neither other requests
// nor the UPnP actions.
//
// A request for a log whose run is waiting or under way joins that run: two
// requests for the same log while its script runs get the file that run
// writes. Otherwise it queues a new run. At most `workers` runs go at once,
// each on a worker thread of the queue (started when first needed), which
// answers the run's requests once the script is done. At most `maxHeld`
// requests are held, from their arrival until they are answered; one more is
// answered 503 at once rather than queued, as is every request after stop().
// Refusals are logged at a bounded rate, since any peer can cause them by
// the thousand: the first of an interval gets its line, the rest are only
// counted, and their count is logged by the next request (or stop()) once
// the interval is over.
// Each request gets exactly one answer, whatever ends it, except one whose
// client has gone by its run's turn (its connection was reset): it is let go,
// and a run that nobody waits for any more is not started. A client that only
// shut its sending side still waits for its answer and gets it.
//
// Threads: add() from any thread (the web server's); refresh and serve run on
// the workers; stop() from any thread but a worker.
class LogRequestQueue
{
public:
    // What a run does. Both are called on a worker, never under the queue's
    // lock.
    class Handler
    {
    public:
        // Runs the script behind the path: 0 when its file may be served,
        // else the request's error code.
        virtual int refresh(const std::string& path) = 0;
        // Answers one request with the file, or with an error when `error`
        // is not 0; the queue closes the connection afterwards.
        virtual void serve(pavo_http::WebSocket* connection, pavo_http::WebRequest* request, int error) = 0;

    protected:
        ~Handler() = default;
    };

    static constexpr unsigned kWorkers = 2;
    static constexpr unsigned kMaxHeld = 16;
    // A client that stops reading holds its worker no longer than this per write.
    static constexpr int kSendTimeoutS = 30;
    // At most one refusal is logged in full per interval (on Tolvane::Clock).
    static constexpr uint64_t kRefusalLogIntervalMs = 10000;

    // The handler is borrowed and must outlive stop().
    explicit LogRequestQueue(Handler& handler, unsigned workers = kWorkers, unsigned maxHeld = kMaxHeld);
    ~LogRequestQueue();   // stop()

    // Takes the request (holding the connection and the request) for the
    // log its path names.
    void add(pavo_http::WebSocket* connection, pavo_http::WebRequest* request);

    // (sync) Refuses every request from now on: those still waiting for
    // their run are answered 503 at once, those of a run under way when it
    // ends, and those of a finished run that wait behind another of its
    // answers when their turn comes; an answer being written is cut. Then
    // calls `endRuns` (when given; not under the queue's lock), which should
    // make the handler's refresh calls under way return soon: a run it cuts
    // short is refused like the others, never answered with the error it
    // ends with. Returns once no worker runs, so no handler call is under
    // way; without `endRuns` a run under way is waited for.
    void stop(const std::function<void()>& endRuns = nullptr);

private:
    struct Request {
        Tolvane::SmartPtr<pavo_http::WebSocket> connection;
        Tolvane::SmartPtr<pavo_http::WebRequest> request;
    };
    struct Run {
        std::string path;
        std::vector<Request> requests;
    };

    // Under the lock: joins the request to the run of its path or queues a
    // new run for it; false when it must be refused.
    bool hold(const Request& held, const std::string& path);
    void work();
    // Under the lock: takes out of the run the requests whose client has
    // gone (reset the connection) and closes them.
    void dropGone(Run& run);
    // Answers one held request and closes it: 503 once stop() has come,
    // else with the handler's answer.
    void answer(Request& request, int error);
    static void refuse(Request& request);
    // Under the lock: the refusals left untold by an interval that is over
    // at nowMs, forgotten as they are returned; 0 while the interval lasts.
    unsigned takeUntoldRefusals(uint64_t nowMs);
    // Logs that `count` refusals went untold in the interval begun at
    // startMs; not under the lock.
    static void tellUntoldRefusals(unsigned count, uint64_t startMs, uint64_t nowMs);

    Handler& mHandler;                          // borrowed
    const unsigned mWorkerLimit;
    const unsigned mMaxHeld;

    std::mutex mLock;                           // guards everything below
    std::condition_variable mWork;              // a run queued, or stop
    std::deque<std::shared_ptr<Run>> mQueued;   // waiting for a worker
    // Runs that a new request for their path joins: queued or under way,
    // at most one per path.
    std::vector<std::shared_ptr<Run>> mJoinable;
    // Connections a worker is writing to; stop() cuts them. The worker
    // holds them.
    std::vector<pavo_http::WebSocket*> mAnswering;
    unsigned mHeld;                             // requests taken and not yet answered
    unsigned mIdle;                             // workers waiting for a run
    bool mStopped;
    bool mRefusalInterval;                      // a refusal has been logged in full and its interval may last
    uint64_t mRefusalIntervalStartMs;           // when that refusal came
    unsigned mUntoldRefusals;                   // refused since then without a line
    std::vector<std::thread> mThreads;
};

} // namespace pavo_kdx
