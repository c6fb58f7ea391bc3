#pragma once

#include "kz/Socket.h"

namespace Tolvane {

// A socket that can listen. Each accepted connection reaches the listener as
// handleAccept(this, socket) on the selector's thread; a listener that takes
// the new socket owns it, one that declines has it closed and deleted.
// Before listen() it is an ordinary socket (bound, connected, written).
class ServerSocket : public Socket
{
public:
    explicit ServerSocket(bool stream = true);
    ~ServerSocket() override;

    int listen(int backlog);   // 0 on success

private:
    void handleListenEvent() override;
    void resumeAccepting();

    bool mPaused;          // out of descriptors: accepting rests a moment
    Selector* mResumeOn;   // where the timed resume was sent
};

} // namespace Tolvane
