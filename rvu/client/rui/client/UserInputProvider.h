#pragma once

#include <memory>
#include <vector>

namespace pavo_rui {

class Client;
class Command;
class IServiceProvider;

// Answers "GetKeyList": the key codes the client sends in the HDMI form.
//
// Threads: the handler runs on the informer's thread; the rest belongs to
// the remote-UI manager.
class UserInputProvider
{
public:
    UserInputProvider() = default;
    ~UserInputProvider();
    bool Init(Client* client);

    bool handleGetKeyList(Command* command, Command* response);

private:
    UserInputProvider(const UserInputProvider&) = delete;
    UserInputProvider& operator=(const UserInputProvider&) = delete;

    std::vector<std::unique_ptr<IServiceProvider>> mInvokers;
    Client* mClient = nullptr;   // borrowed: the manager drops us before the client
};

} // namespace pavo_rui
