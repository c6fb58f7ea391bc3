#pragma once

#include "directcdi/StreamDefinition.h"

namespace pavo_mediatransfer {

class StreamClassifier;

// Told once what an unclassified stream turned out to be, or that it could
// not be told within the probing bound (then again for every further buffer
// until the classifier is flushed).
//
// Threads: called on the classifier's selector thread.
// The order of the operations is the table's layout; keep it.
class StreamClassifierListener
{
public:
    virtual ~StreamClassifierListener() {}
    virtual void notifyStreamClassified(StreamClassifier* classifier, pavo_rendering::StreamDefinition definition) = 0;
    virtual void notifyClassificationFailed(StreamClassifier* classifier) = 0;
};

} // namespace pavo_mediatransfer
