// Fuzz entry for the connect record, which any local process can write on
// the server's connect pipe: whatever it says, the server opens only the
// sender's own four pipes, and makes, removes or follows nothing else.
//
// Input: the record (cut or zero-padded to 1028 bytes). The box holds the
// pipes of the menu program with process id 812, and for process 900 three
// pipes and a plain file.

#include "library/comms.h"

#include "kz/BoxPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

std::string gRoot;

std::set<std::string> boxTmp()
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(gRoot + "/tmp"))
        names.insert(entry.path().filename());
    return names;
}

// A box of its own for the whole run, removed at the end.
const std::set<std::string>& box()
{
    static std::set<std::string> files;
    if (!gRoot.empty())
        return files;
    char pattern[] = "/tmp/selftest-record-fuzz-XXXXXX";
    check(mkdtemp(pattern) != nullptr);
    gRoot = pattern;
    Tolvane::setBoxRoot(gRoot);
    std::filesystem::create_directories(gRoot + "/tmp");
    for (const char* channel : {"cmd", "resp", "async", "key"}) {
        check(mkfifo((gRoot + "/tmp/bistfifo_gui_" + channel + "_812").c_str(), 0600) == 0);
        if (std::strcmp(channel, "key") != 0)
            check(mkfifo((gRoot + "/tmp/bistfifo_gui_" + channel + "_900").c_str(), 0600) == 0);
    }
    std::FILE* file = std::fopen((gRoot + "/tmp/bistfifo_gui_key_900").c_str(), "w");
    check(file != nullptr);
    std::fclose(file);
    files = boxTmp();
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(gRoot, ignored);
    });
    return files;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::set<std::string>& files = box();
    u8 record[COMMS_CONNECT_RECORD_SIZE] = {};
    std::memcpy(record, data, size < sizeof record ? size : sizeof record);

    COMMS_SERVER_CLIENT* client = nullptr;
    const u32 status = COMMS_ServerConnectClient(record, &client);
    check(status == 0 || status == 3 || status == 9 || status == 12);
    check((status == 0) == (client != nullptr));
    if (client) {
        check(client->appType == 4 && client->pid == 812);
        const char* names[] = {"_gui_cmd_812", "_gui_resp_812", "_gui_async_812", "_gui_key_812"};
        for (u32 i = 0; i < COMMS_FIFO_COUNT; ++i) {
            check(std::strcmp(reinterpret_cast<const char*>(record) + 8 + 255 * i, names[i]) == 0);
            check(client->channels[i] != nullptr);
        }
        COMMS_ServerDisconnectClient(client);
    }
    check(boxTmp() == files);
    return 0;
}
