#pragma once

namespace DirectCDI {

class CDIManager;

// The demux manager. It has no devices yet: opening and initialising it
// succeed without a driver call.
class Demux
{
public:
    explicit Demux(CDIManager* owner);
    ~Demux();

    Demux(const Demux&) = delete;
    Demux& operator=(const Demux&) = delete;

    bool open();
    bool initialize();

private:
    CDIManager* mOwner;
};

} // namespace DirectCDI
