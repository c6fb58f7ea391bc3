#pragma once

// The RF4CE remote of the simulated box as the RF4CE service's tests script
// it: the code database in the box's assets, the remote's answers as the
// network node's rules, and the frames the node was handed.

#include "cdisim/Simulator.h"
#include "platform/Q600BcmPlatformSettings.h"
#include "rccomm/rccomm.h"
#include "uapi/uapi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace remote_on_box {

// One line of the control tool; false (and a test failure) when it was refused.
inline bool command(const std::string& line)
{
    std::string out;
    const bool ok = cdisim::Simulator::instance().runCommand(line, out);
    EXPECT_TRUE(ok) << line << ": " << out;
    return ok;
}

inline std::string hexByte(unsigned byte)
{
    char text[3];
    snprintf(text, sizeof text, "%02X", byte & 0xFF);
    return text;
}

inline std::string hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    for (uint8_t byte : bytes)
        text += hexByte(byte);
    return text;
}

// The header the remote API puts before a one-piece frame of its kind for
// the remote of that index.
inline std::string header(unsigned kind, unsigned remote)
{
    return hexByte(kind) + "0001" + hexByte(remote);
}

// The remote of that index acknowledges every programming command, as the
// remote-programming library expects: 00 and the command byte.
inline void acknowledgeCommands(unsigned remote)
{
    for (unsigned cmd : {UEIC_RCCOMM_CMD_REMOVE_UPGRADE_IMAGE, UEIC_RCCOMM_CMD_SEND_CODESET,
                         UEIC_RCCOMM_CMD_SET_CODE_TO_MODE, UEIC_RCCOMM_CMD_SET_VOLUME_LOCK})
        command("rf4ceanswer " + header(UAPI_FRAME_QS_COMMAND, remote) + hexByte(cmd) + " " +
                header(UAPI_FRAME_QS_ANSWER, remote) + "00" + hexByte(cmd));
}

// The remote of that index answers a battery query with the status.
inline void answerBattery(unsigned remote, unsigned status)
{
    command("rf4ceanswer " + header(UAPI_FRAME_BATTERY_REQUEST, remote) + " " +
            header(UAPI_FRAME_BATTERY_STATUS, remote) + hexByte(status));
}

struct SentFrame {
    int pairingRef = -1;
    std::vector<uint8_t> bytes;   // the remote API's header, then its payload
};

// Every frame the node was handed, oldest first, as the control tool lists them.
inline std::vector<SentFrame> sentFrames()
{
    std::string out;
    EXPECT_TRUE(cdisim::Simulator::instance().runCommand("rf4cesent", out)) << out;
    std::vector<SentFrame> frames;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        SentFrame frame;
        const size_t space = line.find(' ');
        if (line.compare(0, 4, "ref=") != 0 || space == std::string::npos)
            continue;
        frame.pairingRef = std::stoi(line.substr(4, space - 4));
        for (size_t i = space + 1; i + 1 < line.size(); i += 2)
            frame.bytes.push_back(static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
        frames.push_back(frame);
    }
    return frames;
}

// The programming commands among the sent frames: the bytes after the
// remote API's header.
inline std::vector<std::vector<uint8_t>> sentCommands()
{
    std::vector<std::vector<uint8_t>> commands;
    for (const SentFrame& frame : sentFrames())
        if (frame.bytes.size() > UAPI_RF4CE_HEADER_SIZE && frame.bytes[0] == UAPI_FRAME_QS_COMMAND)
            commands.emplace_back(frame.bytes.begin() + UAPI_RF4CE_HEADER_SIZE, frame.bytes.end());
    return commands;
}

// The code-set pieces that went out, put back together in the order sent; a
// piece sent again replaces its first sending.
inline std::vector<uint8_t> sentCodeSet()
{
    std::vector<std::vector<uint8_t>> pieces;
    for (const std::vector<uint8_t>& cmd : sentCommands()) {
        if (cmd.size() < 5 || cmd[0] != UEIC_RCCOMM_CMD_SEND_CODESET)
            continue;
        const size_t piece = static_cast<size_t>(cmd[1] << 8 | cmd[2]);
        if (pieces.size() <= piece)
            pieces.resize(piece + 1);
        pieces[piece].assign(cmd.begin() + 5, cmd.end());
    }
    std::vector<uint8_t> joined;
    for (const std::vector<uint8_t>& piece : pieces)
        joined.insert(joined.end(), piece.begin(), piece.end());
    return joined;
}

// The code database in the assets of the box at root. The service fixes the
// database's path when the process first makes it, in the box of that time:
// when the tests of one process run in several boxes, the file goes there
// too, and leave() takes that box away again.
class CodeDatabase
{
public:
    static void write(const std::string& root, const std::string& json)
    {
        put(path(), json);
        if (!first().root.empty() && first().root != root)
            put(first().path, json);
    }

    // Before the process's first service is made in the box at root.
    static void serviceMade(const std::string& root)
    {
        if (first().root.empty())
            first() = {root, path()};
    }

    static void leave(const std::string& root)
    {
        if (!first().root.empty() && first().root != root) {
            std::error_code ignored;
            std::filesystem::remove_all(first().root, ignored);
        }
    }

private:
    struct Place {
        std::string root, path;
    };
    static Place& first()
    {
        static Place place;
        return place;
    }
    static std::string path() { return Tolvane::Q600BcmPlatformSettings().getAssetsPath() + "/cmd.conf"; }
    static void put(const std::string& path, const std::string& json)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << json;
    }
};

} // namespace remote_on_box
