/*
 * Registers a list of element names as handles and runs them as plain state: Start records the
 * name and sets the active flag, Stop clears both whatever element it is given, and neither can
 * fail.
 */
#include "LocalUIProvider.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

LocalUIProvider::LocalUIProvider(LocalUI* localUI, std::string name, std::vector<std::string> elements)
    : ComponentProvider(name, localUI), mElements(std::move(elements))
{
    // Only elements a server may call up end with the server session.
    mRequiresServer = false;
    // Reads mElements because the parameter has been moved from. One match anywhere in one name
    // marks the whole provider.
    for (const std::string& element : mElements) {
        mProviderHandles.push_back(element);
        if (element.find("org.rvualliance") != std::string::npos ||
            element.find("com.vexacom.rvu") != std::string::npos)
            mRequiresServer = true;
    }
}

bool LocalUIProvider::Start(const std::string& element, const pavo_rendering::InputEvent&)
{
    KZ_LOG(6, "%s: %s runs without a screen", getName().c_str(), element.c_str());
    mCurrentElement = element;
    mActive = true;
    return true;
}

bool LocalUIProvider::Stop(const std::string& element, const pavo_rendering::InputEvent&)
{
    KZ_LOG(6, "%s: %s stops", getName().c_str(), element.c_str());
    mCurrentElement.clear();
    mActive = false;
    return true;
}

void LocalUIProvider::getStopKeyEvent(pavo_rendering::InputEvent&) {}

} // namespace pavo_localui
