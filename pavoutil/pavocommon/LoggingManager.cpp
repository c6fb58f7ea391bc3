/*
 * Turns typed lines such as "demux info" into calls that set the logging level of source modules.
 * runPrompt gathers bytes into lines and hands each to handleLine, which looks the words up in the
 * group and level tables and passes the outcome to setLogLevel; that one expands a group into its
 * files and reports the names the logging refuses. The constructor fills both tables, so they are
 * ready before a line is read. stopPrompt ends the wait from another thread through a pipe.
 */
#include "LoggingManager.h"

#include "kz/Log.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

KZ_LOG_MODULE()

namespace {

// Atomic because the prompt's thread sets it while captureEnabled may be called on another.
std::atomic<bool> gCapture{false};

const char kBadLevel[] = "Bad log level?\n";
const char kPrompt[] = "kzlogging > ";
const char kOff[] = "off";

// The files of each group, as the logging knows them.
const char* const kRuiFiles[] = {"Client.cpp", "Sync.cpp", "Channel.cpp", "VideoService.cpp"};
const char* const kUpnpFiles[] = {"Controller.cpp",   "RemoteService.cpp", "SOAPDownloader.cpp", "XMLDownloader.cpp",
                                  "LocalService.cpp", "Functors.cpp",      "AVTransport.cpp",    "SOAPManager.cpp",
                                  "SSDPManager.cpp",  "SubscriptionManager.cpp"};
const char* const kHttpFiles[] = {"ClientTransaction.cpp", "WebSocket.cpp"};
const char* const kStreamingFiles[] = {"TsReader.cpp", "MediaPlayer.cpp", "MediaTransfer.cpp", "FrameMap.cpp",
                                       "stream_parser/StreamParser.cpp"};
const char* const kDemuxFiles[] = {"decode/AudioDecoder.cpp",   "decode/ClockSync.cpp",   "Decode.cpp",
                                   "decode/VideoDecoder.cpp",   "Demux.cpp",              "demux/DemuxClockFilter.cpp",
                                   "demux/DemuxCommon.cpp",     "demux/DemuxControl.cpp", "demux/DemuxElemFilter.cpp",
                                   "demux/DemuxInput.cpp",      "demux/DemuxTPidFilter.cpp",
                                   "demux/DemuxTsChannel.cpp"};

bool sameIgnoringCase(const std::string& a, const std::string& b)
{
    // The sizes are compared as well because strcasecmp stops at a zero byte and would call two
    // texts equal that differ only after it.
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The logging names a module by its source path without the extension, and
// takes a base name or a trailing part of the path ("decode/ClockSync").
std::string moduleName(const std::string& file)
{
    const size_t slash = file.rfind('/');
    const size_t dot = file.rfind('.');
    // A dot before the last slash belongs to a folder and is no extension: "decode/ClockSync.cpp"
    // becomes "decode/ClockSync", while "a.b/c" and "all" stay whole.
    if (dot == std::string::npos || dot == 0 || (slash != std::string::npos && dot < slash))
        return file;
    return file.substr(0, dot);
}

bool isBlank(char c)
{
    // A carriage return counts as blank, so a line ended by CR and LF gives the same words as one
    // ended by LF alone.
    return c == ' ' || c == '\t' || c == '\r';
}

// Splits at blanks and tabs: at most two words are looked at, the rest of
// the line is ignored as the scan of two words would.
size_t splitWords(const std::string& line, std::string words[2])
{
    // For "  rui info now" the words are "rui" and "info" and the result is 2; a line of blanks
    // gives 0.
    size_t count = 0;
    size_t at = 0;
    while (count < 2) {
        while (at < line.size() && isBlank(line[at]))
            ++at;
        if (at == line.size())
            break;
        const size_t start = at;
        while (at < line.size() && !isBlank(line[at]))
            ++at;
        words[count++] = line.substr(start, at - start);
    }
    return count;
}

void say(FILE* output, const char* text)
{
    fputs(text, output);
    fflush(output);
}

} // namespace

LoggingManager* LoggingManager::getInstance()
{
    static LoggingManager* instance = new LoggingManager();   // lives as long as the process
    return instance;
}

LoggingManager::LoggingManager() : mGroups(&sameIgnoringCase), mStopPipe{-1, -1}
{
    // Non-blocking, so that stopPrompt cannot hang on a full pipe; close-on-exec keeps both ends
    // out of programs started later.
    if (pipe2(mStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        KZ_LOG(2, "LoggingManager: no stop pipe (%s); the prompt ends only with its input", strerror(errno));
        mStopPipe[0] = mStopPipe[1] = -1;
    }
    buildTables();
    setLogLevel("all", 0);
}

void LoggingManager::buildTables()
{
    struct Group { const char* name; const char* const* files; size_t count; };
    const Group groups[] = {
        {"rui", kRuiFiles, sizeof kRuiFiles / sizeof *kRuiFiles},
        {"upnp", kUpnpFiles, sizeof kUpnpFiles / sizeof *kUpnpFiles},
        {"http", kHttpFiles, sizeof kHttpFiles / sizeof *kHttpFiles},
        {"streaming", kStreamingFiles, sizeof kStreamingFiles / sizeof *kStreamingFiles},
        {"demux", kDemuxFiles, sizeof kDemuxFiles / sizeof *kDemuxFiles},
    };
    for (const Group& g : groups) {
        Tolvane::vector<std::string> files(static_cast<unsigned>(g.count));
        for (size_t i = 0; i < g.count; ++i)
            files.push_back(g.files[i]);
        mGroups.add(g.name, files);
    }
    // "error" is 0, the same level that "off" sets. "off" itself has no row, so handleLine must
    // deal with it before the lookup.
    mLevels.add("noise", 6);
    mLevels.add("info", 5);
    mLevels.add("notice", 4);
    mLevels.add("warn", 2);
    mLevels.add("error", 0);
}

const Tolvane::vector<std::string>* LoggingManager::group(const std::string& name)
{
    return mGroups.getValue(name);
}

void LoggingManager::setLogLevel(const std::string& name, int level)
{
    setLogLevel(name, level, stdout);
}

void LoggingManager::setLogLevel(const std::string& name, int level, FILE* output)
{
    auto setOne = [level, output](const std::string& file) {
        // The module name is passed without its extension, but the message shows the name as it
        // was typed or listed.
        if (logging_set_level(moduleName(file).c_str(), level) == 0)
            fprintf(output, "Couldn't set logging for file: %s\n", file.c_str());
    };
    if (const Tolvane::vector<std::string>* files = group(name)) {
        for (unsigned i = 0; i < files->size(); ++i)
            setOne((*files)[i]);
    } else {
        setOne(name);
    }
    fflush(output);
}

void LoggingManager::handleLine(const std::string& line, FILE* output)
{
    std::string words[2];
    const size_t count = splitWords(line, words);
    if (count == 0)
        return;
    if (words[0].size() > kNameMax || (count == 2 && words[1].size() > kLevelMax)) {
        say(output, kBadLevel);
        return;
    }
    if (count == 1) {
        // A single word is accepted only when it is "off", in any letter case. "all" is no group,
        // so setLogLevel hands it to the logging as one name.
        if (sameIgnoringCase(words[0], kOff))
            setLogLevel("all", 0, output);
        else
            say(output, kBadLevel);
        return;
    }
    const std::string& name = words[0];
    const std::string& levelWord = words[1];
    // This form needs a real group: "rui off" sets its files to 0, but "Demux.cpp off" and "all
    // off" fall through to the level table, which has no "off", and are refused.
    if (group(name) && sameIgnoringCase(levelWord, kOff)) {
        setLogLevel(name, 0, output);
        return;
    }
    // Must come before the level lookup, since "on" is not a level name. A second word other than
    // "on" clears the flag.
    if (name == "capture") {
        gCapture = levelWord == "on";
        return;
    }
    const int* level = mLevels.getValue(levelWord);
    if (!level) {
        say(output, kBadLevel);
        return;
    }
    setLogLevel(name, *level, output);
}

void LoggingManager::userPrompt()
{
    runPrompt(STDIN_FILENO, stdout);
}

void LoggingManager::runPrompt(int inputFd, FILE* output)
{
    // Both variables outlive a single read, because a line may arrive in pieces and one read may
    // hold several lines.
    std::string line;
    bool overlong = false;
    say(output, kPrompt);
    for (;;) {
        struct pollfd waits[2] = {{inputFd, POLLIN, 0}, {mStopPipe[0], POLLIN, 0}};
        // Without a stop pipe only the input is waited for; the wait has no time limit either way.
        const int ready = poll(waits, mStopPipe[0] >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            KZ_LOG(2, "LoggingManager: waiting for input failed (%s); the prompt ends", strerror(errno));
            return;
        }
        // Looked at before the input, so a stop wins over lines still waiting to be read. The byte
        // stays in the pipe, which keeps the stop in force for a later prompt on this object too.
        if (mStopPipe[0] >= 0 && waits[1].revents) {
            KZ_LOG(5, "LoggingManager: prompt stopped");
            return;
        }
        char buffer[256];
        const ssize_t n = read(inputFd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Zero is the end of the input. Text after the last newline is then dropped, as only a
        // newline passes a line on.
        if (n <= 0) {
            if (n < 0)
                KZ_LOG(2, "LoggingManager: reading the prompt's input failed (%s); the prompt ends", strerror(errno));
            else
                KZ_LOG(5, "LoggingManager: the prompt's input ended");
            return;
        }
        // A line of 127 characters is still taken; the 128th sets overlong, which holds until the
        // newline so that the rest is swallowed as well.
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c != '\n') {
                // A line past its bound is refused whole, not cut into commands.
                if (line.size() < kLineMax)
                    line += c;
                else
                    overlong = true;
                continue;
            }
            if (overlong)
                say(output, kBadLevel);
            else
                handleLine(line, output);
            line.clear();
            overlong = false;
            say(output, kPrompt);
        }
    }
}

void LoggingManager::stopPrompt()
{
    if (mStopPipe[1] < 0)
        return;
    // One byte is enough to wake the poll. A failed write can be ignored when the pipe is full,
    // because a wake-up is then already waiting in it.
    const char wake = 1;
    ssize_t ignored = write(mStopPipe[1], &wake, 1);
    (void)ignored;
}

bool LoggingManager::captureEnabled()
{
    return gCapture;
}
