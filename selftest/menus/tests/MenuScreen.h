#pragma once

// The real menu runtime, its documents and its handlers in the test's own
// process, talking to a stand-in server over the real pipes. The stand-in
// runs every graphics command through the server's own command table on
// the simulated display, so that pictures can be compared with reference
// PNGs, and answers the other commands as the test says. Keys come from a
// queue the test fills; a read that finds it empty "waits" its time-out.

#include "AnsweringServer.h"
#include "SimulatedDisplay.h"

#include "menus/gui_keys.h"
#include "menus/gui_results.h"
#include "menus/gui_runtime.h"
#include "menus/gui_state.h"
#include "menus/gui_text.h"

#include "server/main.h"
#include "server/main_client.h"
#include "server/main_parser.h"

#include "library/app.h"
#include "library/bist_string.h"
#include "library/dpl.h"
#include "library/osal_mem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace menu_test {

struct Command {
    u32 id;
    std::string payload;   // as sent: hexadecimal
    u32 behaviour;
};

// One answer of the stand-in: PASS with the payload (hexadecimal) for 0,
// INPROGRESS at the progress for 180, else FAIL with that status; `during`
// is what happens on the box while the command runs.
struct Reply {
    u32 status;
    std::string payload = "";
    u8 progress = 0;
    std::function<void()> during = nullptr;
};

struct QueuedKey {
    u32 source;
    u32 code;
    u16 panelMask;   // what the panel reports as held while this key is the last
    u64 address = 0; // the sending RF4CE remote's
    bool inDialog = false;   // pressed once a confirmation dialog owns the keys
};

class MenuScreen : public selftest_test::SimulatedDisplay
{
protected:
    void SetUp() override
    {
        SimulatedDisplay::SetUp();
        ASSERT_EQ(0u, MAIN_CLIENT_Init());
        ASSERT_EQ(0u, MAIN_PARSER_Init());
        MAIN_AVInit(0);
        selftest_test::writeBoxFile("/tmp/bistlog/.keep", "");
        selftest_test::writeBoxFile("/tmp/bistglobal/.keep", "");
        APP_Init(APP_TYPE_GUI);
        static const bool texts = STRING_Init() == 0 && GUI_TEXT_Init() == 0;
        ASSERT_TRUE(texts);
        const DPL_CONFIG config{30000, 30000, 30000, 0, 0, 0};
        ASSERT_EQ(0u, DPL_Init(&config));
        mServer = std::make_unique<selftest_test::AnsweringServer>(
            [this](selftest_test::AnsweringServer& server, COMMS_SERVER_CLIENT* client, const COMMS_PKT& command) {
                for (const std::string& text : answer(command))
                    server.write(client, COMMS_FIFO_RESP, text);
            });
        ASSERT_TRUE(mServer->start());
        const DPL_LINK_PARAMS link{0, 0, 0};
        ASSERT_EQ(0u, DPL_Open(&link, &mLink));
        u8 reply[4] = {0};
        ASSERT_EQ(0u, DPL_Connect(mLink, 30000, reply));
        sCurrent = this;
        mMenuThread = std::this_thread::get_id();
        GUI_StateClear();
        GUI_SetHandle(mLink);
        GUI_SetLanguage(0);
        GUI_KEYS_SetSource(&MenuScreen::keySource);
        GUI_KEYS_ResetSequences();
        ASSERT_EQ(0u, GUI_RT_Start());
        GUI_RES_ClearErrors();
        resetCoverage();
        identity();
    }

    // The main page asks for the box's identity on every opening.
    void identity()
    {
        script(0x8827, {{0, hex("PAVO-7 / 18")}});
        script(0x8825, {{0, "000001020304050607080900"}});
        script(0x8821, {{0, "00000112"}});
        script(0x8822, {{0, hex("pavo-bist")}});
        script(0x882A, {{0, "01050003"}});
        script(0x8823, {{0, "00000215"}});
        script(0x8824, {{0, "00010003"}});
        script(0x5423, {{0, "0011223344AB"}});
    }

    void TearDown() override
    {
        GUI_RT_Stop();
        GUI_KEYS_SetSource(nullptr);
        sCurrent = nullptr;
        if (mLink) {
            DPL_Disconnect(mLink);
            DPL_Close(mLink);
        }
        mServer.reset();
        DPL_Term();
        MAIN_AVTerm(0);
        MAIN_PARSER_Term();
        MAIN_CLIENT_Term();
        resetCoverage();
        SimulatedDisplay::TearDown();
    }

    static void resetCoverage()
    {
        u32 count = 0;
        const MENU_Document* documents = MENU_Catalogue(&count);
        for (u32 i = 0; i < count; ++i)
            for (u32 r = 0; documents[i].record && r < documents[i].record->rowCount; ++r) {
                documents[i].record->rows[r].executions = 0;
                for (u32& result : documents[i].record->rows[r].results)
                    result = 0;
            }
    }

    static MENU_Record* record(const std::string& fileName)
    {
        u32 count = 0;
        const MENU_Document* documents = MENU_Catalogue(&count);
        for (u32 i = 0; i < count; ++i)
            if (fileName == documents[i].fileName)
                return documents[i].record;
        return nullptr;
    }

    static MENU_HandlerRow* row(const std::string& fileName, const std::string& handler)
    {
        MENU_Record* r = record(fileName);
        for (u32 i = 0; r && i < r->rowCount; ++i)
            if (handler == r->rows[i].name)
                return &r->rows[i];
        return nullptr;
    }

    // --- the stand-in server

    std::vector<std::string> answer(const COMMS_PKT& command)
    {
        const std::string payload = command.length ? command.text + command.payloadOffset : "";
        u32 status = 0;
        std::string out;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mCommands.push_back({command.command, payload, command.behaviour});
        }
        bool scripted = false;
        Reply reply{0};
        {
            std::lock_guard<std::mutex> lock(mMutex);
            auto it = mScript.find(command.command);
            if (it != mScript.end() && !it->second.replies.empty()) {
                scripted = true;
                reply = it->second.replies.front();
                if (it->second.replies.size() > 1 || !it->second.lastStays)
                    it->second.replies.pop_front();
            }
        }
        if (scripted) {
            if (reply.during)
                reply.during();
            status = reply.status;
            out = reply.payload;
        } else if ((command.command >> 8) == 0x2C) {
            char* response = nullptr;
            u8 progress = 0;
            status = MAIN_PARSER_ExecuteTest(5, 4242, &command, &progress, &response);
            OSAL_MEM_Free(&response);
        } else if (command.command == 0x7C00) {
            std::lock_guard<std::mutex> lock(mMutex);
            out = mSensors;
        } else if (command.command == 0x3820) {
            char mask[8];
            std::lock_guard<std::mutex> lock(mMutex);
            snprintf(mask, sizeof mask, "%04X", mPanelMask);
            out = mask;
        }
        COMMS_PKT* p = nullptr;
        std::vector<std::string> texts;
        COMMS_PKT_CreateACK(command.command, command.behaviour, &p);
        texts.push_back(p->text);
        COMMS_PKT_Destroy(&p);
        if (scripted && status == GUI_OUTCOME_IN_PROGRESS)
            COMMS_PKT_CreateINPROGRESS(command.command, command.behaviour, reply.progress,
                                       out.empty() ? nullptr : out.c_str(), &p);
        else if (status == 0)
            COMMS_PKT_CreatePASS(command.command, command.behaviour, out.empty() ? nullptr : out.c_str(), &p);
        else if (status == 180)   // a test still running, half done
            COMMS_PKT_CreateINPROGRESS(command.command, command.behaviour, 50, out.empty() ? nullptr : out.c_str(), &p);
        else
            COMMS_PKT_CreateFAIL(command.command, command.behaviour, status, nullptr, &p);
        texts.push_back(p->text);
        COMMS_PKT_Destroy(&p);
        return texts;
    }

    // Answers to a command in turn; the last one stays.
    void script(u32 id, std::vector<Reply> replies)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mScript[id] = ScriptedReplies{std::deque<Reply>(replies.begin(), replies.end()), true};
    }

    // One more answer to a command, used once; after the last the command
    // gets its usual answer again. A test still running answers half done.
    void script(u32 id, u32 status, const std::string& out = "", std::function<void()> during = nullptr)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        ScriptedReplies& queue = mScript[id];
        queue.lastStays = false;
        queue.replies.push_back({status, out, 50, std::move(during)});
    }

    // Eight flags, "01" for a sensor the server reports.
    void sensors(const std::string& flags)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mSensors = flags;
    }

    std::vector<Command> commands()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCommands;
    }

    void clearCommands()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mCommands.clear();
    }

    size_t countOf(u32 id)
    {
        size_t n = 0;
        for (const Command& c : commands())
            n += c.id == id;
        return n;
    }

    static std::string hex(const std::string& text)
    {
        static const char digits[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : text) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }

    static std::string upper(std::string s)
    {
        for (char& c : s)
            c = (char)toupper((unsigned char)c);
        return s;
    }

    // The texts of the boxes drawn so far, in order.
    std::vector<std::string> boxTexts()
    {
        std::vector<std::string> texts;
        for (const Command& c : commands()) {
            if (c.id != 0x2C35)
                continue;
            // four 16-bit numbers and ten bytes ahead of the text
            const std::string p = upper(c.payload);
            const size_t start = 4 * 4 + 10 * 2;
            std::string text;
            for (size_t i = start; i + 1 < p.size(); i += 2)
                text += (char)std::stoi(p.substr(i, 2), nullptr, 16);
            while (!text.empty() && text.back() == '\0')
                text.pop_back();
            texts.push_back(text);
        }
        return texts;
    }

    bool drew(const std::string& text)
    {
        for (const std::string& t : boxTexts())
            if (t.find(text) != std::string::npos)
                return true;
        return false;
    }

    // --- keys

    void queue(const QueuedKey& key)
    {
        std::lock_guard<std::mutex> lock(mKeyMutex);
        mKeys.push_back(key);
        mKeyReady.notify_all();
    }

    void press(u32 source, u32 code, u16 panelMask = 0) { queue({source, code, panelMask}); }

    // A key of an RF4CE remote, with the remote's address.
    void pressRf(u32 code, u64 address) { queue({5, code, 0, address}); }

    // A key the operator presses once a confirmation dialog shows: until a
    // dialog owns the keys, no reader gets it or any key queued behind it.
    void pressInDialog(u32 source, u32 code) { queue({source, code, 0, 0, true}); }

    // Runs the open document's "Run Test"; the operator presses the stop key
    // once `ready` holds, unless the run ends by itself first. A stop key
    // pressed before its run has cleared its stop flag is lost, so the key
    // waits for the run; the 120 s bound only keeps a run that never gets
    // ready from hanging the test.
    void runUntil(const std::function<bool()>& ready)
    {
        std::atomic<bool> done{false};
        std::thread stopper([this, &done, &ready] {
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!done && !ready() && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (done)
                return;
            EXPECT_TRUE(ready()) << "the run was not ready for its stop press within 120 s";
            press(0, GUI_KEY_SELECT);
        });
        selectAndRun("Run Test");
        done = true;
        stopper.join();
    }

    size_t keysLeft()
    {
        std::lock_guard<std::mutex> lock(mKeyMutex);
        return mKeys.size();
    }

    // Emptying the queue is a no-op (time-out 0), so that keys a test
    // queues ahead reach the reader that asks with a time-out.
    static u32 keySource(DPL_KEY_EVENT* key, u32 timeoutMs)
    {
        MenuScreen* self = sCurrent;
        if (!self || timeoutMs == 0)
            return 4;
        std::unique_lock<std::mutex> lock(self->mKeyMutex);
        const auto bound = timeoutMs == GUI_KEYS_NO_TIMEOUT ? std::chrono::milliseconds(30000)
                                                            : std::chrono::milliseconds(20);
        const auto ready = [self] {
            return !self->mKeys.empty() && (!self->mKeys.front().inDialog || GUI_RT_DialogOwnsKeys());
        };
        const bool control = std::this_thread::get_id() != self->mMenuThread;
        self->mControlReads += control;
        self->mKeyReady.notify_all();
        self->mKeyReady.wait_for(lock, bound, ready);
        self->mControlReads -= control;
        if (!ready()) {
            std::lock_guard<std::mutex> maskLock(self->mMutex);
            self->mPanelMask = 0;   // nothing pressed while the reader waited
            return 4;
        }
        const QueuedKey k = self->mKeys.front();
        self->mKeys.pop_front();
        self->mKeyReady.notify_all();
        *key = DPL_KEY_EVENT{};
        key->keyType = k.source;
        key->keyCode = k.code;
        key->valueLow = (u32)k.address;
        key->valueHigh = (u32)(k.address >> 32);
        std::lock_guard<std::mutex> maskLock(self->mMutex);
        self->mPanelMask = k.panelMask;
        return 0;
    }

    // --- the screen

    // Opens a document as the operator reaches it from the main one.
    void open(const char* fileName)
    {
        GUI_RT_Load(GUI_MAIN_DOCUMENT, 1);
        if (std::string(fileName) != GUI_MAIN_DOCUMENT)
            GUI_RT_Load(fileName, 1);
    }

    u32 entryWithText(const std::string& text)
    {
        const MENU_Menu* menu = GUI_RT_Menu();
        for (u32 i = 0; i < menu->entryCount; ++i)
            if (text == menu->entries[i].blocks[MENU_ON_LOAD].text)
                return i;
        return ~0u;
    }

    void selectAndRun(const std::string& text)
    {
        const u32 index = entryWithText(text);
        ASSERT_NE(~0u, index) << text << " in " << GUI_RT_Menu()->fileName;
        GUI_RT_SelectEntry(index);
        GUI_RT_ExecuteCurrent();
    }

    static inline MenuScreen* sCurrent = nullptr;
    std::unique_ptr<selftest_test::AnsweringServer> mServer;
    DPL_LINK* mLink = nullptr;
    std::mutex mMutex;
    std::vector<Command> mCommands;
    struct ScriptedReplies {
        std::deque<Reply> replies;
        bool lastStays = true;
    };
    std::map<u32, ScriptedReplies> mScript;
    std::string mSensors = "0000000000000000";
    u16 mPanelMask = 0;
    std::mutex mKeyMutex;
    std::condition_variable mKeyReady;
    std::deque<QueuedKey> mKeys;
    std::thread::id mMenuThread;
    int mControlReads = 0;
};

} // namespace menu_test
