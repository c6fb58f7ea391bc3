/*
 * Carries requests both ways between the server and the box's local UI. Inbound, Init registers
 * four invokers on the session, whose handlers check the parameters, drive the local UI or the
 * captions and put a result code into the response. Outbound, the local UI's callbacks build
 * commands and send them through the client, or straight to a command channel when they run on the
 * informer's thread. Both directions meet in the remote-UI window, which is hidden once a
 * requested element has started and shown again on a stop from either side.
 */
#include "LocalUIProvider.h"

#include "Client.h"
#include "Command.h"
#include "CommandChannel.h"
#include "DisplayProvider.h"
#include "IRvuCaptionControl.h"
#include "Informer.h"
#include "KeyListener.h"
#include "ParameterReaders.h"
#include "ProviderInvoker.h"
#include "RuiErrorCodes.h"

#include "kz/Log.h"

#include <cstdio>

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_rui {

namespace {

bool answer(Command* response, const char* code)
{
    response->setAttribute(kErrCode_Attribute, code);
    return true;
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

LocalUIProvider::LocalUIProvider(pavo_localui::ILocalUI* localUI, DisplayProvider* display,
                                 IRenderingService* rendering)
    : mLocalUI(localUI), mDisplay(display), mRendering(rendering)
{
    mInvokers.reserve(32);
}

// The session holds raw pointers to the invokers, so they are unregistered before they are freed.
// An instance whose Init never got a client has nothing to take back.
LocalUIProvider::~LocalUIProvider()
{
    if (mClient)
        for (const auto& invoker : mInvokers)
            mClient->getSession()->unregisterProvider(invoker.get());
    mInvokers.clear();
}

bool LocalUIProvider::Init(Client* client, pavo_windowmanager::IWindow* window)
{
    if (!client) {
        KZ_LOG(0, "Client specified is invalid");
        return false;
    }
    // Set before the registrations, so that the destructor can undo them even when a later check
    // makes Init return false.
    mClient = client;
    mWindow = window;
    typedef LocalUIProvider L;
    // The invoker goes into mInvokers first, which owns it; the session gets only the raw pointer.
    // A vector that grows moves the owners, not the invokers, so the registered pointers stay
    // valid.
    auto plain = [this](const char* name, bool (L::*member)(Command*, Command*)) {
        mInvokers.emplace_back(new ProviderInvoker<L>(this, member));
        mClient->getSession()->registerProvider(mInvokers.back().get(), name);
    };
    plain("ListLocalUIElements", &L::handleListLocalUIElements);
    plain("RequestLocalUI", &L::handleRequestLocalUI);
    plain("EnableClosedCaptioning", &L::handleEnableClosedCaptioning);
    plain("GetClosedCaptioningState", &L::handleGetClosedCaptioningState);
    if (!mLocalUI) {
        KZ_LOG(2, "LocalUI is NULL");
        return false;
    }
    if (!mDisplay) {
        KZ_LOG(2, "DisplayProvider is NULL");
        return false;
    }
    return true;
}

// ---- the server's commands ------------------------------------------------

bool LocalUIProvider::handleListLocalUIElements(Command*, Command* response)
{
    Tolvane::vector<std::string> elements;
    if (!mLocalUI->listLocalUIElements(elements)) {
        KZ_LOG(2, "Couldn't get element list");
        return answer(response, kInternal_ErrCode);
    }
    // Joined without spaces: elements A and B give "A,B". An empty list gives an empty string and
    // still counts as success.
    std::string joined;
    for (const std::string& element : elements) {
        if (!joined.empty())
            joined += ',';
        joined += element;
    }
    response->setAttribute("elements", joined);
    return answer(response, kSuccess_ErrCode);
}

bool LocalUIProvider::handleRequestLocalUI(Command* command, Command* response)
{
    uint32_t enable = 0, keyVal = kNoKey;
    std::string element;
    if (!getInteger(command, response, "enable", enable) || !getInteger(command, response, "keyVal", keyVal, true) ||
        !getString(command, response, "element", element)) {
        KZ_LOG(2, "Some parameters are invalid");
        return true;
    }
    Tolvane::vector<std::string> elements;
    if (!mLocalUI->listLocalUIElements(elements)) {
        KZ_LOG(2, "Couldn't get list of elements");
        return answer(response, kInternal_ErrCode);
    }
    // The name comes from the server, so it must match a listed element exactly before it is used
    // to start or stop anything.
    bool listed = false;
    for (const std::string& candidate : elements)
        listed = listed || candidate == element;
    if (!listed) {
        KZ_LOG(2, "Requested element [%s] is not supported", element.c_str());
        return answer(response, kInvalidParam_ErrCode);
    }
    InputEvent event;
    // A server code becomes a key of ours by reverse lookup: 0x20 gives key 1000, the first in the
    // table. A code the table lacks ends as kKeyNone, just like a missing key.
    event.key = keyVal == kNoKey ? InputEventEnums::kKeyNone : KeyListener::keyForHdmiCode(keyVal);
    event.source = InputEventEnums::kInputSourceRemote;
    // Zero stops and any other value starts. The window comes back only after a successful stop;
    // when the stop fails it is left as it was.
    if (enable == 0) {
        if (!mLocalUI->stopProvider(element, event)) {
            KZ_LOG(2, "Couldn't stop local UI %s", element.c_str());
            return answer(response, kFail_ErrCode);
        }
        showWindow();
        return answer(response, kSuccess_ErrCode);
    }
    // A start counts only once the element reports itself started, and the wait of up to 4000 ms
    // blocks the calling thread. On failure the function returns before the hide, so the remote UI
    // stays on screen.
    if (!mLocalUI->startProvider(element, event) || !mLocalUI->waitForElementStarted(element, kStartWaitMs)) {
        KZ_LOG(2, "Couldn't start local UI %s", element.c_str());
        return answer(response, kFail_ErrCode);
    }
    // The element is seen only once the remote UI's window is out of its way.
    if (mWindow)
        mWindow->hide("");
    return answer(response, kSuccess_ErrCode);
}

bool LocalUIProvider::handleEnableClosedCaptioning(Command* command, Command* response)
{
    uint32_t enable = 0;
    if (!getInteger(command, response, "enable", enable))
        return true;
    // Only 1 enables: a value of 2 would disable, unlike in RequestLocalUI, where it would start.
    // Without a caption control the request changes nothing and is still answered with success.
    if (mCaptions)
        mCaptions->ruiEnableCC(enable == 1);
    return answer(response, kSuccess_ErrCode);
}

bool LocalUIProvider::handleGetClosedCaptioningState(Command*, Command* response)
{
    // These defaults are the answer when no caption control is set: neither allowed nor enabled.
    bool enabled = false, allowed = false;
    if (mCaptions)
        mCaptions->getCCStatus(enabled, allowed);
    response->setAttribute("allowed", allowed ? "1" : "0");
    response->setAttribute("enabled", enabled ? "1" : "0");
    return answer(response, kSuccess_ErrCode);
}

// ---- the local UI's callbacks ---------------------------------------------

bool LocalUIProvider::onInformerThread()
{
    Informer* informer = mClient ? mClient->getSession()->getInformer() : nullptr;
    return informer && informer->getThread() && informer->getThread()->isThreadCurrent();
}

bool LocalUIProvider::sendWithoutWaiting(Command* command)
{
    Tolvane::SmartPtr<Channel> channel = mClient ? mClient->getSession()->getChannel(kCommand_ChannelType) : nullptr;
    // A negative result from the channel is a failure, handled like having no channel at all.
    if (!channel || channel->send(command) < 0) {
        KZ_LOG(2, "Couldn't send command %s: no command channel", command->getName().c_str());
        return false;
    }
    KZ_LOG(6, "%s sent with token %s, its answer is not awaited", command->getName().c_str(),
           command->getAttribute("commandToken").c_str());
    return true;
}

bool LocalUIProvider::Request(const std::string& element)
{
    if (!mClient)
        return false;
    KZ_LOG(5, "local UI asks the server for element %s", element.c_str());
    Tolvane::SmartPtr<Command> command = new Command("ClientRequestLocalUI");
    // On this path true means only that the command went to the channel, not that the server
    // agreed to show the element.
    if (onInformerThread())
        return sendWithoutWaiting(command);
    return mClient->send(command, kAnswerSeconds);
}

void LocalUIProvider::Start(const std::string& element, InputEvent event)
{
    sendEvent(true, element, event);
}

// The window is shown before the server hears of the stop, and also when there is no client to
// tell.
void LocalUIProvider::Stop(const std::string& element, InputEvent event)
{
    showWindow();
    sendEvent(false, element, event);
}

void LocalUIProvider::Shutdown()
{
    if (!mClient)
        return;
    KZ_LOG(2, "Sending Shutdown command to server");
    Tolvane::SmartPtr<Command> command = new Command("Shutdown");
    if (onInformerThread()) {
        // The client's own shutdown waits for this thread: the session is
        // closed on its socket thread instead, once the command is written.
        sendWithoutWaiting(command);
        mClient->getSession()->dispatchShutdown();
        return;
    }
    // A server that does not answer cannot hold up standby: after at most a second the client is
    // shut down all the same.
    if (!mClient->send(command, kAnswerSeconds))
        KZ_LOG(2, "shutdown timed out - continuing anyway");
    mClient->shutdown();
}

// Maps the box's variants of the remote-control screens to the few names the server knows. Names
// with none of the three markers pass through unchanged; the match is case-sensitive. The order of
// the tests matters: "NotProgrammed" contains "Program", so "XMP.NotProgrammed" would become the
// Program element if that test came first. A marked name that fits no test becomes the plain
// remote element.
std::string LocalUIProvider::serverElementName(const std::string& element)
{
    if (!contains(element, "Legacy") && !contains(element, "XMP") && !contains(element, "RF4CE"))
        return element;
    if (contains(element, "Guided"))
        return kRemoteGuidedElement;
    if (contains(element, "NotProgrammed"))
        return kTVKeysNotProgrammedElement;
    if (contains(element, "Program"))
        return kRemoteProgramElement;
    if (contains(element, "LowBattery"))
        return kLowBatteryElement;
    return kRemoteElement;
}

// Reports both starts and stops; "starting" tells them apart. A key is added only for a stop that
// a key caused, translated by the input dispatcher to its device code, while "keyFormat" goes out
// even without one.
void LocalUIProvider::sendEvent(bool starting, const std::string& element, InputEvent event)
{
    if (!mClient)
        return;
    Tolvane::SmartPtr<Command> command = new Command("LocalUIEvent");
    command->setAttribute("starting", starting ? "1" : "0");
    command->setAttribute("element", serverElementName(element));
    if (event.key != InputEventEnums::kKeyNone && !starting) {
        IInputDispatcher* dispatcher =
            mRendering ? mRendering->getInputDispatcher(InputEventEnums::kInputSourceAll) : nullptr;
        if (dispatcher) {
            char code[16];
            // Not padded, unlike the codes KeyListener sends: a code of 5 goes out as "5", not
            // "05".
            snprintf(code, sizeof code, "%X", dispatcher->getCDIKeyCode(event));
            command->setAttribute("keyVal", code);
        } else {
            // Sent without the key: the server still learns that the element ended.
            KZ_LOG(1, "InputDispatcher is NULL when sending LocalUIProvider Stop event");
        }
    }
    command->setAttribute("keyFormat", "CDI");
    command->setAttribute(kErrCode_Attribute, kSuccess_ErrCode);
    // Not waited for: its answer is dropped when it comes.
    mClient->send(command, 0);
}

void LocalUIProvider::showWindow()
{
    if (mWindow)
        mWindow->show("");
}

} // namespace pavo_rui
