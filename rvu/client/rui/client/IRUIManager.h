#pragma once

#include "ILocalUI.h"
#include "IWindow.h"

#include "kz/EventDispatcher.h"
#include "kz/KZCOM.h"
#include "kz/Socket.h"

namespace pavo_rui {

class IRuiClientConnectionListener;
class IRvuCaptionControl;

// One remote-UI session after another (service "RUIManager" of
// libpavo_rui.so): per session Init, setRvuCaptionControl,
// setClientListener, clientConnect, clientWait, shutdown.
//
// Threads: Init, clientConnect and shutdown are serialised; clientWait
// blocks its caller until the session ends.
class IRUIManager : public KZCOM::ISupports
{
public:
    KZCOM_DECLARE_IID("IRUIManager")

    // The window is the remote-UI window; the local UI, whose elements the
    // server may call up, is required.
    virtual bool Init(Tolvane::EventThread* thread, pavo_localui::ILocalUI* localUI,
                      pavo_windowmanager::IWindow* window) = 0;
    virtual bool clientConnect(Tolvane::Socket::Address& server) = 0;   // (sync)
    virtual void clientWait() = 0;                                      // (sync)
    virtual void shutdown() = 0;                                        // (sync)
    virtual void setClientListener(IRuiClientConnectionListener* listener) = 0;   // borrowed
    virtual void setRvuCaptionControl(IRvuCaptionControl* control) = 0;           // borrowed
};

} // namespace pavo_rui
