#pragma once

namespace DirectCDI {

class CDIManager;

// The presentation manager. It has no devices yet: opening and
// initialising it succeed without a driver call.
class Presentation
{
public:
    explicit Presentation(CDIManager* owner);
    ~Presentation();

    Presentation(const Presentation&) = delete;
    Presentation& operator=(const Presentation&) = delete;

    bool open();
    bool initialize();

private:
    CDIManager* mOwner;
};

} // namespace DirectCDI
