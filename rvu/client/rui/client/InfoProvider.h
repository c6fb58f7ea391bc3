#pragma once

#include <memory>
#include <vector>

namespace pavo_rui {

class Client;
class Command;
class IServiceProvider;
class MemInfoHandler;

// Answers "GetMemInfo" with the figures of every memory holder added, the
// last added first, then the shared memory (none).
//
// Threads: the handler runs on the informer's thread; the rest belongs to
// the remote-UI manager.
class InfoProvider
{
public:
    InfoProvider() = default;
    ~InfoProvider();
    void addMemInfoHandler(MemInfoHandler* handler);   // borrowed: outlives us
    bool Init(Client* client);

    bool handleGetMemInfo(Command* command, Command* response);

private:
    InfoProvider(const InfoProvider&) = delete;
    InfoProvider& operator=(const InfoProvider&) = delete;

    std::vector<std::unique_ptr<IServiceProvider>> mInvokers;
    std::vector<MemInfoHandler*> mHandlers;
    Client* mClient = nullptr;   // borrowed: the manager drops us before the client
};

} // namespace pavo_rui
