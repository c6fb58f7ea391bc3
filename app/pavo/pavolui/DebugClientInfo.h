#pragma once

#include "IInfoListener.h"

#include "IStatusUpdateListener.h"
#include "StatusTypes.h"

#include <string>
#include <vector>

namespace pavo_localui {

class LocalUI;

// One entry of a row of the debug screen.
struct ClientDisplayEntry {
    std::string text;     // a string id when useLabel, else shown as it is
    std::string second;   // put before the text of a label
    bool useLabel;
    bool header;          // the group's title: nothing else of it is shown
};
// Groups of entries: a header, or a label with its value.
typedef std::vector<std::vector<ClientDisplayEntry>> ClientDisplayInfo;

// The detailed client information of the debug screen, read from the status
// broker: receiver, software, serial and access-card numbers, network
// addresses, server state, video and audio settings and the remote control.
// With a listener it follows those statuses and tells it of each change.
//
// Threads: the local UI's thread.
class DebugClientInfo final : public IStatusUpdateListener
{
public:
    explicit DebugClientInfo(LocalUI* localUI);   // borrowed: outlives us
    ~DebugClientInfo() override;

    void setInfoListener(IInfoListener* listener);   // borrowed; null stops
    // refresh reads every value again from the status broker.
    ClientDisplayInfo& getInfo(bool refresh);

    void notifyStatusChanged(StatusMap values) override;

private:
    void build();

    LocalUI* mLocalUI;
    IInfoListener* mListener;
    StatusMap mValues;
    ClientDisplayInfo mInfo;
};

} // namespace pavo_localui
