#include "LogRequestQueue.h"

#include <poll.h>

#include <algorithm>
#include <system_error>

#include "WebResponse.h"
#include "kz/Clock.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_kdx {

LogRequestQueue::LogRequestQueue(Handler& handler, unsigned workers, unsigned maxHeld)
    : mHandler(handler),
      mWorkerLimit(std::max(workers, 1u)),
      mMaxHeld(maxHeld),
      mHeld(0),
      mIdle(0),
      mStopped(false),
      mRefusalInterval(false),
      mRefusalIntervalStartMs(0),
      mUntoldRefusals(0)
{
}

LogRequestQueue::~LogRequestQueue()
{
    stop();
}

void LogRequestQueue::add(pavo_http::WebSocket* connection, pavo_http::WebRequest* request)
{
    Request held{connection, request};
    const std::string path = request->getPath();
    bool refused;
    bool stopping = false;
    bool tellRefusal = false;   // the first refusal of an interval
    unsigned untold = 0;
    uint64_t startMs = 0;
    uint64_t nowMs = 0;
    {
        std::lock_guard<std::mutex> lock(mLock);
        refused = !hold(held, path);
        // The clock is read only when a refusal is to be counted or told.
        if (refused || mUntoldRefusals != 0) {
            nowMs = Tolvane::Clock::nowMs();
            startMs = mRefusalIntervalStartMs;
            untold = takeUntoldRefusals(nowMs);
        }
        if (refused) {
            stopping = mStopped;
            if (mRefusalInterval) {
                ++mUntoldRefusals;
            } else {
                mRefusalInterval = true;
                mRefusalIntervalStartMs = nowMs;
                tellRefusal = true;
            }
        }
    }
    if (untold != 0)
        tellUntoldRefusals(untold, startMs, nowMs);
    if (!refused)
        return;
    if (tellRefusal) {
        KZ_LOG(2, "refusing the request for [%s] with 503: %s", path.c_str(),
               stopping ? "the log server is stopping" : "too many log requests wait already");
    }
    refuse(held);
    held.connection->close();
}

bool LogRequestQueue::hold(const Request& held, const std::string& path)
{
    if (mStopped || mHeld >= mMaxHeld)
        return false;
    for (const std::shared_ptr<Run>& run : mJoinable) {
        if (run->path == path) {
            run->requests.push_back(held);
            ++mHeld;
            KZ_LOG(5, "request for [%s] joins the run under way (%u held)", path.c_str(), mHeld);
            return true;
        }
    }
    // Each queued run has claimed an idle worker already.
    if (mIdle <= mQueued.size() && mThreads.size() < mWorkerLimit) {
        try {
            mThreads.emplace_back(&LogRequestQueue::work, this);
        } catch (const std::system_error& error) {
            KZ_LOG(1, "no worker for the log requests: %s", error.what());
        }
    }
    if (mThreads.empty())
        return false;
    std::shared_ptr<Run> run(new Run{path, {held}});
    mQueued.push_back(run);
    mJoinable.push_back(run);
    ++mHeld;
    KZ_LOG(5, "request for [%s] queues a run (%u held)", path.c_str(), mHeld);
    mWork.notify_one();
    return true;
}

unsigned LogRequestQueue::takeUntoldRefusals(uint64_t nowMs)
{
    if (!mRefusalInterval || nowMs - mRefusalIntervalStartMs < kRefusalLogIntervalMs)
        return 0;
    mRefusalInterval = false;
    const unsigned untold = mUntoldRefusals;
    mUntoldRefusals = 0;
    return untold;
}

void LogRequestQueue::tellUntoldRefusals(unsigned count, uint64_t startMs, uint64_t nowMs)
{
    // A stop may come before the interval is over; a late request after it
    // still only speaks for the interval, where all of them fell.
    const uint64_t spanMs = std::min(nowMs - startMs, kRefusalLogIntervalMs);
    KZ_LOG(2, "refused %u more requests with 503 in the %u s after the last one logged", count,
           static_cast<unsigned>((spanMs + 999) / 1000));
}

void LogRequestQueue::stop(const std::function<void()>& endRuns)
{
    std::vector<std::shared_ptr<Run>> refused;
    std::vector<std::thread> threads;
    unsigned untold;
    uint64_t startMs;
    uint64_t nowMs;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mStopped = true;
        // Told now, whether or not the interval is over: nothing may come
        // after the stop to tell them.
        untold = mUntoldRefusals;
        startMs = mRefusalIntervalStartMs;
        nowMs = untold != 0 ? Tolvane::Clock::nowMs() : 0;
        mUntoldRefusals = 0;
        mRefusalInterval = false;
        for (const std::shared_ptr<Run>& run : mQueued) {
            refused.push_back(run);
            mJoinable.erase(std::find(mJoinable.begin(), mJoinable.end(), run));
        }
        mQueued.clear();
        // A write to a client that does not read would hold its worker.
        for (pavo_http::WebSocket* connection : mAnswering)
            connection->shutdown();
        threads.swap(mThreads);
    }
    mWork.notify_all();
    if (untold != 0)
        tellUntoldRefusals(untold, startMs, nowMs);
    // Only now that the refusal is set: a worker whose run this cuts short
    // finds it once its refresh returns and answers 503. Cut first, its run's
    // failure would reach the client as a missing log.
    if (endRuns)
        endRuns();
    for (const std::shared_ptr<Run>& run : refused) {
        for (Request& request : run->requests)
            answer(request, 0);
    }
    for (std::thread& thread : threads)
        thread.join();
}

void LogRequestQueue::work()
{
    std::unique_lock<std::mutex> lock(mLock);
    for (;;) {
        ++mIdle;
        mWork.wait(lock, [this] { return mStopped || !mQueued.empty(); });
        --mIdle;
        if (mStopped)
            return;   // stop() answers what is still queued
        const std::shared_ptr<Run> run = mQueued.front();
        mQueued.pop_front();
        // A client that gave up while the run waited for its turn gets no
        // answer, and a run that nobody waits for any more is not started.
        dropGone(*run);
        if (run->requests.empty()) {
            KZ_LOG(5, "nobody waits for [%s] any more; its script is not run", run->path.c_str());
            mJoinable.erase(std::find(mJoinable.begin(), mJoinable.end(), run));
            continue;
        }

        lock.unlock();
        const int error = mHandler.refresh(run->path);
        lock.lock();

        // Done: a request from now on starts a run of its own, and what
        // joined this one is answered with what it wrote, one after the
        // other. A stop that comes while one of them is written cuts that
        // one; those still behind it are refused.
        mJoinable.erase(std::find(mJoinable.begin(), mJoinable.end(), run));
        std::vector<Request> requests;
        requests.swap(run->requests);
        lock.unlock();
        for (Request& request : requests)
            answer(request, error);
        lock.lock();
        if (mStopped)
            return;
    }
}

void LogRequestQueue::dropGone(Run& run)
{
    for (auto request = run.requests.begin(); request != run.requests.end();) {
        // A client whose stream has ended (POLLRDHUP, a read of 0) has not
        // necessarily gone: one that sent its request and shut its sending
        // side, as HTTP/1.0 tools do, still reads the answer, and one that
        // closed its socket sends the very same FIN; only writing to it tells
        // the two apart. A reset is certain: the connection is over both ways
        // (POLLHUP, and POLLERR while its error is unread), and no answer can
        // reach the client. Nothing is read: the request's bytes stay put.
        Tolvane::Socket* socket = request->connection->getSocket();
        struct pollfd item = {socket ? socket->getFd() : -1, POLLRDHUP, 0};
        const bool gone = item.fd < 0 ||
                          (poll(&item, 1, 0) > 0 && (item.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0);
        if (!gone) {
            ++request;
            continue;
        }
        KZ_LOG(5, "the client asking for [%s] has gone", run.path.c_str());
        request->connection->close();
        request = run.requests.erase(request);
        --mHeld;
    }
}

void LogRequestQueue::answer(Request& request, int error)
{
    // Decided for each request as its turn comes, not for its run: the one
    // before it may have taken long enough to write for a stop to come
    // meanwhile. Only a connection that is being answered is stop()'s to cut.
    bool refused;
    {
        std::lock_guard<std::mutex> lock(mLock);
        refused = mStopped;
        if (!refused)
            mAnswering.push_back(request.connection.get());
    }
    if (refused) {
        refuse(request);
    } else {
        request.connection->setSocketTimeout(kSendTimeoutS);
        mHandler.serve(request.connection, request.request, error);
    }
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto answering = std::find(mAnswering.begin(), mAnswering.end(), request.connection.get());
        if (answering != mAnswering.end())
            mAnswering.erase(answering);
        --mHeld;
    }
    // Closed only once stop() can no longer reach it.
    request.connection->close();
}

void LogRequestQueue::refuse(Request& request)
{
    // Built with its reason given: the plain constructor logs every error
    // answer, which would undo the bound on the refusals' lines.
    Tolvane::SmartPtr<pavo_http::WebResponse> response(
        new pavo_http::WebResponse(503, "Service Unavailable", "HTTP/1.1"));
    response->addField("Connection", "close");
    response->addField("Content-Length", "0");
    request.connection->send(response.get());
}

} // namespace pavo_kdx
