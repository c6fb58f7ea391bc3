/*
 * Runs an event dispatcher whose thread waits in poll, so one thread serves posted events, timers
 * and descriptor callbacks. Each round delivers pending events, rebuilds the poll set if listeners
 * changed, polls, then calls the listeners whose descriptors reported something. The listener
 * table and flags are guarded by mMutex, which is released during the poll and callbacks. Other
 * threads break into a sleeping poll through an eventfd.
 */
#include "kz/Selector.h"

#include "EventDispatcherImpl.h"
#include "kz/Log.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

KZ_LOG_MODULE()

namespace Tolvane {

namespace {

struct Listener {
    // Tells apart registrations that reuse the same descriptor and listener, so results polled for
    // a removed one never reach its successor.
    uint64_t id;
    int fd;
    short events;
    SelectorListener* listener;
    void* data;
    bool invalid;   // poll said the descriptor is not open: left out until set again
};

// One poll loop over the listeners' descriptors and an eventfd that posts,
// timers and listener changes use to interrupt the poll.
struct SelectorImpl : EventDispatcher::Impl {
    // Non-blocking, so the loop can drain the descriptor until read fails instead of hanging on an
    // empty counter.
    SelectorImpl() : mWakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (mWakeFd < 0)
            KZ_LOG(0, "selector cannot make its wake descriptor: %s", strerror(errno));
    }

    ~SelectorImpl() override
    {
        if (mWakeFd >= 0)
            close(mWakeFd);
    }

    void wake() override
    {
        if (mWakeFd < 0)
            return;
        const uint64_t one = 1;
        // EAGAIN means the counter is full and the descriptor therefore already readable, so the
        // wake is not lost.
        if (write(mWakeFd, &one, sizeof one) < 0 && errno != EAGAIN)
            KZ_LOG(2, "selector wake failed: %s", strerror(errno));
    }

    void changedLocked()
    {
        mListenersChanged = true;
        // On the loop's own thread no wake is needed: it comes back to the top of loop and sees
        // the flag before it polls again.
        if (!isCurrent())
            wakeLocked();   // the poll round under way uses the old set
    }

    void loop() override;

    Listener* findLocked(int fd, SelectorListener* listener)
    {
        for (Listener& l : mListeners) {
            if (l.fd == fd && l.listener == listener)
                return &l;
        }
        return nullptr;
    }

    int mWakeFd;
    std::vector<Listener> mListeners;
    bool mListenersChanged = true;
    uint64_t mNextId = 1;
};

void SelectorImpl::loop()
{
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;   // listener id of fds[i]; fds[0] is the wake descriptor

    std::unique_lock<std::mutex> lock(mMutex);
    while (!mStopping) {
        // A batch only, so that events which keep posting more cannot hold off the descriptors.
        // The mutex is released around deliveries, which is why mStopping is tested again
        // afterwards.
        const long waitMs = runPending(lock, true);
        if (mStopping)
            break;
        if (mListenersChanged) {
            mListenersChanged = false;
            // Slot 0 is the wake descriptor with id 0; listener ids start at 1. Both vectors grow
            // together so that ids[i] belongs to fds[i].
            fds.assign(1, pollfd{mWakeFd, POLLIN, 0});
            ids.assign(1, 0);
            for (const Listener& l : mListeners) {
                // No events asked: not polled at all, so a hang-up cannot spin us.
                if (l.events == 0 || l.invalid)
                    continue;
                fds.push_back(pollfd{l.fd, l.events, 0});
                ids.push_back(l.id);
            }
        }
        // Set before the mutex is released: a post that comes in before poll starts then writes to
        // the eventfd, and poll returns at once. With waitMs 0 poll does not block, so nobody
        // needs to wake it.
        mSleeping = waitMs != 0;
        lock.unlock();

        // poll takes an int, with -1 for no limit. A longer wait is cut to INT_MAX; waking early
        // only makes runPending work out the rest.
        const int timeout = waitMs < 0 ? -1 : waitMs > INT_MAX ? INT_MAX : static_cast<int>(waitMs);
        const int ready = poll(fds.data(), fds.size(), timeout);
        // Saved at once, since taking the mutex or logging may change errno.
        const int pollErr = errno;

        lock.lock();
        mSleeping = false;
        if (ready < 0) {
            if (pollErr != EINTR) {
                KZ_LOG(1, "selector %p poll failed: %s", static_cast<void*>(this), strerror(pollErr));
                mListenersChanged = true;   // rebuild; a bad set is not polled twice
            }
            continue;
        }
        if (ready == 0)
            continue;
        if (fds[0].revents) {
            uint64_t count;
            // One read resets the counter and the next fails with EAGAIN, ending the loop. Left
            // undrained, the descriptor would stay readable and each poll would return
            // immediately.
            while (read(mWakeFd, &count, sizeof count) > 0) {
            }
        }
        for (size_t i = 1; i < fds.size() && !mStopping; ++i) {
            const short revents = fds[i].revents;
            if (!revents)
                continue;
            // Looked up again: an earlier callback of this round may have removed it.
            Listener* found = nullptr;
            for (Listener& l : mListeners) {
                if (l.id == ids[i]) {
                    found = &l;
                    break;
                }
            }
            if (!found)
                continue;
            if (revents & POLLNVAL) {
                KZ_LOG(2, "selector: descriptor %d is not open; no longer polled", found->fd);
                // Without this, poll would report the closed descriptor again at once, round after
                // round. The listener still gets this one call, with POLLNVAL in its events.
                found->invalid = true;
                mListenersChanged = true;
            }
            // Copied because the callback runs without the mutex and may add or remove listeners,
            // which can move or erase the vector's element.
            const Listener call = *found;
            lock.unlock();
            call.listener->processFileEvents(call.fd, revents, call.data);
            lock.lock();
        }
    }
}

} // namespace

Selector::Selector(const char* name, int /*priority: the scheduler's default is kept*/)
    : EventDispatcher(new SelectorImpl)
{
    // Started here, once the SelectorImpl is fully built, so the thread finds its loop override.
    // Without a wake descriptor no thread starts, as nothing could interrupt its poll.
    if (static_cast<SelectorImpl*>(mImpl)->mWakeFd >= 0)
        mImpl->startThread(name ? name : "Selector");
}

Selector::~Selector()
{
    shutdown();
}

void Selector::shutdown()
{
    mImpl->stopThread();
}

bool Selector::addListener(int fd, short events, SelectorListener* listener, void* data)
{
    if (fd < 0 || !listener) {
        KZ_LOG(2, "selector: no listener for descriptor %d", fd);
        return false;
    }
    SelectorImpl* impl = static_cast<SelectorImpl*>(mImpl);
    std::lock_guard<std::mutex> guard(impl->mMutex);
    // A descriptor may have several listeners, but each pair only once, since later changes and
    // removal find the entry by that pair.
    if (impl->findLocked(fd, listener)) {
        KZ_LOG(2, "selector: descriptor %d already has this listener", fd);
        return false;
    }
    impl->mListeners.push_back(Listener{impl->mNextId++, fd, events, listener, data, false});
    impl->changedLocked();
    return true;
}

bool Selector::setListenerEvents(int fd, SelectorListener* listener, short events)
{
    SelectorImpl* impl = static_cast<SelectorImpl*>(mImpl);
    std::lock_guard<std::mutex> guard(impl->mMutex);
    Listener* l = impl->findLocked(fd, listener);
    if (!l)
        return false;
    // Passing 0 pauses the listener without removing it. Any call also clears invalid, so a
    // descriptor dropped after POLLNVAL is tried again.
    l->events = events;
    l->invalid = false;
    impl->changedLocked();
    return true;
}

void Selector::removeListener(int fd, SelectorListener* listener)
{
    SelectorImpl* impl = static_cast<SelectorImpl*>(mImpl);
    std::lock_guard<std::mutex> guard(impl->mMutex);
    auto& all = impl->mListeners;
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it->fd == fd && it->listener == listener) {
            // Erasing invalidates the iterator, so the search stops here; pairs are unique, so
            // nothing is left to find. An unknown pair is ignored.
            all.erase(it);
            impl->changedLocked();
            return;
        }
    }
}

} // namespace Tolvane
