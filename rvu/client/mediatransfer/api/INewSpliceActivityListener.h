#pragma once

#include <string>

namespace pavo_mediatransfer {

// Told of each splice event, on one of the media transfer's own threads. The
// text is a JSON object {"ID", "Type": "SpliceIn", "SpliceOut" or
// "SpeedChange", "BreakID", "AuxStreamID", "EventTime"}; an empty text says
// there is no activity.
class INewSpliceActivityListener
{
public:
    virtual ~INewSpliceActivityListener() {}
    virtual void handleNewSpliceActivity(const std::string& json) = 0;
    virtual void clearStreamSplicingActivity() = 0;
};

} // namespace pavo_mediatransfer
