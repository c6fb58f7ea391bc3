#pragma once

#include "kz/EventDispatcher.h"

#include <atomic>
#include <string>

class SettingsController;
class StatusController;

// The broker's hub: binds the four sockets on the loopback address, polls
// them on one thread and turns every post and request into a reply or a
// published notification by calling the status and settings stores. Nothing
// is relayed between sockets unread.
//
// Threads: all socket work, and every call into the stores after
// construction, runs on the hub's event thread "Brokerd". start() blocks its
// caller until the poll loop ends; stop() may come from any other thread;
// requestStop() may come from anywhere, a signal handler included.
class Brokerd
{
public:
    // Builds the stores: loads the settings and posts them as statuses.
    Brokerd();
    virtual ~Brokerd();   // stops, then ends the event thread

    Brokerd(const Brokerd&) = delete;
    Brokerd& operator=(const Brokerd&) = delete;

    // (sync) Sets up the sockets and polls them until the hub is stopped.
    // False at once when the set-up failed (for example a port is taken).
    bool start();
    // (sync) Ends the poll loop, closes the sockets and the context; returns
    // true. Harmless when already stopped.
    bool stop();
    // Asks the poll loop to end at its next pass and returns at once.
    // Async-signal-safe.
    void requestStop();
    // A descriptor whose readability ends the poll loop (the process's
    // signal descriptor). Call before start().
    void setStopDescriptor(int fd) { mStopFd = fd; }

    bool initSockets();
    void processProxyEvents();
    // Reads one whole message; `message` is unchanged when it returns false.
    // `owesReply` tells whether a message was taken off the socket anyway
    // (a reply socket must then still answer it).
    bool receiveOnSocket(void* socket, std::string& message, bool* owesReply = nullptr);
    bool sendOnSocket(void* socket, const std::string& message);

private:
    bool runOnThread();
    void closeSockets();
    // Each serves its socket and returns false when it may have left input
    // unread, so that the loop asks the socket again before it waits.
    bool handlePosts();
    bool handleNotifySocket();
    bool handleStatusRequest();
    bool handleSettingRequest();
    void publish(const std::string& notification);
    void setNotifyDrops(bool drop);

    std::atomic<bool> mStopRequested;
    void* mContext;
    void* mStatusRequestSocket;
    void* mPostSocket;
    void* mNotifySocket;
    void* mSettingRequestSocket;
    int mWakeFd;                            // eventfd written by requestStop()
    int mStopFd;                            // borrowed; -1 when none
    bool mSubscriberBehind;                 // a subscriber was refused lately
    int mPublishedSinceRefusal;             // notifications sent since then
    std::string mPost;                      // reused for every post: no allocation each
    std::string mNotification;
    bool mPublished;                        // the notify socket was written since last asked
    StatusController* mStatusController;   // process-wide, not owned
    SettingsController* mSettingsController;   // process-wide, not owned
    Tolvane::EventThread mThread;           // declared last: stopped and joined first
};
