#pragma once

#include <string>

#include "IStatusUpdateListener.h"

// Prints every failure event the status manager delivers, one line each on
// standard output, so that whoever runs the demo sees what the stack posted.
class StatusPrinter : public IStatusUpdateListener
{
public:
    void notifyEventPosted(std::string name, std::string value) override;
};
