#pragma once

#include <memory>

namespace cdisim {

// The descriptor a simulated node hands out, and how its poll state is set.
//
// It is one end of a loopback TCP connection whose other end the simulator
// keeps. No data ever travels on it for the caller: one normal byte in
// flight makes POLLIN, one urgent (out-of-band) byte makes POLLPRI. TCP is
// the socket kind whose urgent data shows as POLLPRI alone, without
// POLLIN, on every kernel. Urgent bytes interact with the normal stream, so
// every change takes both back out (urgent byte first) and sends anew what
// is wanted, then waits until the caller's end shows it; the state of the
// descriptor is therefore exact when set() returns.
class ReadySignal
{
public:
    // A connected pair through the listening socket; null with errno set
    // when it cannot be made.
    static std::unique_ptr<ReadySignal> create(int listenFd);
    // A loopback listening socket for create(); -1 with errno set on failure.
    static int listen();

    ~ReadySignal();

    ReadySignal(const ReadySignal&) = delete;
    ReadySignal& operator=(const ReadySignal&) = delete;

    int fd() const { return mClient; }
    // False when the caller's end did not show the state in time (logged).
    bool set(bool input, bool priority);

private:
    ReadySignal(int client, int driver) : mClient(client), mDriver(driver) {}

    int mClient;
    int mDriver;
    bool mInput = false;
    bool mPriority = false;
};

} // namespace cdisim
