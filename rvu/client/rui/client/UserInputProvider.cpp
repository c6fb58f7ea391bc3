/*
 * Answers the server's "GetKeyList" command with the key codes of kHdmiKeys as a comma-separated
 * list. Init registers an invoker for handleGetKeyList with the client's session, and the
 * destructor takes it out again, so the client's session must still be there at that time.
 */
#include "UserInputProvider.h"

#include "Client.h"
#include "Command.h"
#include "ParameterReaders.h"
#include "ProviderInvoker.h"
#include "RuiErrorCodes.h"

#include "kz/Log.h"

#include <cstdio>

KZ_LOG_MODULE()

namespace pavo_rui {

namespace {

// The HDMI-CEC user-control codes of the keys we send, then volume up,
// volume down and mute.
const unsigned char kHdmiKeys[] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x0A, 0x30, 0x31, 0x41, 0x42, 0x20, 0x21, 0x22, 0x23,
    0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x43, 0x32, 0x2B, 0x2A, 0x44, 0x45, 0x46, 0x47,
    0x48, 0x49, 0x4B, 0x4C, 0x53, 0x91, 0x0B, 0x0D, 0x90, 0x35, 0x71, 0x72, 0x73, 0x74,
};

} // namespace

UserInputProvider::~UserInputProvider()
{
    // The session was given bare pointers to the invokers, so they are unregistered before clear()
    // deletes them.
    if (mClient)
        for (const auto& invoker : mInvokers)
            mClient->getSession()->unregisterProvider(invoker.get());
    mInvokers.clear();
}

bool UserInputProvider::Init(Client* client)
{
    if (!client) {
        KZ_LOG(0, "Client specified is invalid");
        return false;
    }
    mClient = client;
    mInvokers.emplace_back(new ProviderInvoker<UserInputProvider>(this, &UserInputProvider::handleGetKeyList));
    mClient->getSession()->registerProvider(mInvokers.back().get(), "GetKeyList");
    return true;
}

bool UserInputProvider::handleGetKeyList(Command* command, Command* response)
{
    std::string format;
    // Failures return true as well: the outcome travels in the response, not in the return value.
    if (!getString(command, response, "keyFormat", format))
        return true;
    if (format != "HDMI") {
        response->setAttribute(kErrCode_Attribute, kFail_ErrCode);
        return true;
    }
    std::string list;
    for (unsigned char code : kHdmiKeys) {
        // Two hex digits and the terminating null need three bytes. 0x0A becomes "0A", and the
        // list starts "00,01,02".
        char text[4];
        snprintf(text, sizeof text, "%02X", code);
        if (!list.empty())
            list += ',';
        list += text;
    }
    response->setAttribute("keyList", list);
    response->setAttribute(kErrCode_Attribute, kSuccess_ErrCode);
    return true;
}

} // namespace pavo_rui
