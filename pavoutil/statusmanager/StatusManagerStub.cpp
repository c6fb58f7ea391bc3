/*
 * Each operation here writes a trace line and drops its arguments, so no state passes from one
 * call to another and no order of calls is needed.
 */
#include "StatusManagerStub.h"

#include "kz/Tracer.h"

KZ_LOG_MODULE()

StatusManagerStub::StatusManagerStub() {}
StatusManagerStub::~StatusManagerStub() {}

void StatusManagerStub::updateSystemTime(uint32_t)
{
    KZ_TRACE(7);
}

// Gives a new empty map even after postStatus(), which stores nothing.
StatusMap StatusManagerStub::getClientInfo()
{
    KZ_TRACE(7);
    return StatusMap();
}

void StatusManagerStub::startTimer(std::string)
{
    KZ_TRACE(7);
}

void StatusManagerStub::stopTimer(std::string)
{
    KZ_TRACE(7);
}

void StatusManagerStub::resetTimer(std::string)
{
    KZ_TRACE(7);
}

void StatusManagerStub::restartTimer(std::string)
{
    KZ_TRACE(7);
}

void StatusManagerStub::setCounterValue(std::string, uint32_t)
{
    KZ_TRACE(7);
}

// Neither pointer is kept or dereferenced, so null is harmless here and neither object need
// outlive the call.
void StatusManagerStub::registerListener(IStatusUpdateListener*, Tolvane::IEventDispatcher*)
{
    KZ_TRACE(7);
}

void StatusManagerStub::unregisterListener(IStatusUpdateListener*)
{
    KZ_TRACE(7);
}

void StatusManagerStub::registerForStatus(IStatusUpdateListener*, std::string)
{
    KZ_TRACE(7);
}

void StatusManagerStub::registerForStatus(IStatusUpdateListener*, StatusKeys)
{
    KZ_TRACE(7);
}

void StatusManagerStub::postStatus(std::string, std::string)
{
    KZ_TRACE(7);
}

void StatusManagerStub::postStatus(StatusMap)
{
    KZ_TRACE(7);
}

void StatusManagerStub::registerForEvent(IStatusUpdateListener*, std::string)
{
    KZ_TRACE(7);
}

void StatusManagerStub::registerForEvent(IStatusUpdateListener*, EventKeys)
{
    KZ_TRACE(7);
}

// The delay is ignored too: with delayMs 500 nothing is scheduled and the call returns without
// waiting.
void StatusManagerStub::postEvent(std::string, std::string, uint32_t)
{
    KZ_TRACE(7);
}

// Succeeds without waiting, whatever the time-out, negative ones included, so a caller that checks
// the result carries on.
bool StatusManagerStub::sync(int)
{
    KZ_TRACE(7);
    return true;
}
