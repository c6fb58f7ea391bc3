#include "FrontPanelBehavior.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo {

namespace {

// The model's panel has no keys of its own to act on: keys pass through,
// and the connection's coming and going is logged.
class FrontPanelBehavior final : public IFrontPanelBehavior
{
public:
    explicit FrontPanelBehavior(pavo_rendering::IInputDispatcher* dispatcher) : mDispatcher(dispatcher) {}

    bool handleEvent(pavo_rendering::InputEvent) override { return false; }

    void clientConnected(const Tolvane::Socket::Address& server) override
    {
        KZ_LOG(5, "FrontPanelBehavior: connected to %s:%u", server.toString().c_str(), server.getPort());
    }

    void clientDisconnected(const Tolvane::Socket::Address& server) override
    {
        KZ_LOG(5, "FrontPanelBehavior: disconnected from %s:%u", server.toString().c_str(), server.getPort());
    }

private:
    ~FrontPanelBehavior() override = default;

    pavo_rendering::IInputDispatcher* mDispatcher;   // borrowed
};

} // namespace

Tolvane::SmartPtr<IFrontPanelBehavior> createFrontPanelBehavior(pavo_rendering::IInputDispatcher* dispatcher)
{
    return Tolvane::SmartPtr<IFrontPanelBehavior>(new FrontPanelBehavior(dispatcher));
}

} // namespace pavo
