#pragma once

// Plays the self-test server for the client-side tests: it makes the connect
// pipe, takes connecting clients, answers the version request of their
// handshake as the server does, and hands every other command to the test's
// script, which answers with whatever texts the test needs. Not the server:
// no registry, no tasks of its own beyond one per client.

#include "library/comms.h"
#include "library/comms_pkt.h"

#include "pavotest/Eventually.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace selftest_test {

class AnsweringServer
{
public:
    // Called on the client's task for each command but the handshake's and
    // the disconnect.
    using Script = std::function<void(AnsweringServer&, COMMS_SERVER_CLIENT*, const COMMS_PKT&)>;

    explicit AnsweringServer(Script script = {}) : mScript(std::move(script)) {}
    ~AnsweringServer() { stop(); }

    AnsweringServer(const AnsweringServer&) = delete;
    AnsweringServer& operator=(const AnsweringServer&) = delete;

    bool start()
    {
        if (COMMS_ServerInit() != 0)
            return false;
        sCurrent = this;
        mListening = true;
        mListener = std::thread([this] {
            while (mListening) {
                const u32 status = COMMS_ServerListen(&AnsweringServer::clientTask, 50);
                if (status == 9)
                    break;
            }
        });
        return true;
    }

    // Takes no more clients; those connected are still served.
    void stopListening()
    {
        mListening = false;
        if (mListener.joinable())
            mListener.join();
    }

    void stop()
    {
        if (sCurrent != this)
            return;
        stopListening();
        mStop = true;
        pavo_test::eventually([this] { return mTasks == 0; }, 30000);
        COMMS_ServerTerm();
        sCurrent = nullptr;
    }

    // Writes a text as it is on one of the client's pipes.
    void write(COMMS_SERVER_CLIENT* client, u32 channel, const std::string& text)
    {
        u32 written = 0;
        OSAL_FIFO_Write(client->channels[channel], text.data(), static_cast<u32>(text.size()), &written);
    }

    // The client connected last, while it is connected.
    COMMS_SERVER_CLIENT* client()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mClient;
    }

    // Texts of the commands received so far, the handshake's included.
    std::vector<std::string> received()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mReceived;
    }

    int clients() const { return mClients; }

private:
    static void clientTask(void* argument)
    {
        AnsweringServer* server = sCurrent;
        if (server)
            server->serve(static_cast<COMMS_SERVER_CLIENT*>(argument));
        else
            COMMS_ServerDisconnectClient(static_cast<COMMS_SERVER_CLIENT*>(argument));
    }

    void serve(COMMS_SERVER_CLIENT* client)
    {
        ++mTasks;
        ++mClients;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mClient = client;
        }
        COMMS_PKT* packet = nullptr;
        COMMS_PKT_Create(&packet);
        while (!mStop) {
            const u32 status = COMMS_ServerReceiveCmd(client, packet, 50);
            if (status == 9)
                break;
            if (status != 0)
                continue;
            {
                std::lock_guard<std::mutex> lock(mMutex);
                mReceived.push_back(packet->text);
            }
            if (packet->command == COMMS_CMD_DISCONNECT)
                break;
            if (packet->command == COMMS_CMD_VERSION) {
                COMMS_ServerSendAck(client, packet->command, packet->behaviour);
                COMMS_ServerSendResp(client, packet->command, packet->behaviour, 0, 0, "0812", 0);
            } else if (mScript) {
                mScript(*this, client, *packet);
            }
        }
        COMMS_PKT_Destroy(&packet);
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mClient == client)
                mClient = nullptr;
        }
        COMMS_ServerDisconnectClient(client);
        --mTasks;
    }

    static inline std::atomic<AnsweringServer*> sCurrent{nullptr};   // the task entry has no context of its own
    Script mScript;
    std::thread mListener;
    std::atomic<bool> mListening{false};
    std::atomic<bool> mStop{false};
    std::atomic<int> mTasks{0};
    std::atomic<int> mClients{0};
    std::mutex mMutex;
    COMMS_SERVER_CLIENT* mClient = nullptr;
    std::vector<std::string> mReceived;
};

} // namespace selftest_test
