// mtplay: drives the media-transfer module on a simulated box from a script,
// for tests and by hand. It loads the rendering module and the media-transfer
// module by file name, initialises them as the application does, and runs
// one command per line from standard input, printing what happens:
//
//   uri <url> <mime> <parameters> dlna|rvu     setAVTransportURI; "-" for an empty field
//   play <speed> | pause | stop                 play control
//   seek abs <ms> | seek rel                    absolute seek, frame step
//   wait <state>                                the next report of that state,
//                                               by its transport name (STOPPED)
//                                               or its text (DLNA Header Finished)
//   timeout <ms>                                bound of the waits (30000)
//   duration                                    waits until the position has a
//                                               duration (MP4) and prints it
//   audiobuffer <bytes>                         the simulated audio decoder's
//                                               rate buffer (see below)
//   state | abstime | pids | captures           print the current values
//   bookmark <id> <pts> <time> <action> <notify 0|1> <expiration>
//                                               setBookmark; <time> "-" for a
//                                               PTS bookmark, <pts> 0 for a
//                                               play-time one
//   break-trigger <break> <pts>                 setBreakAuxStreamTrigger
//   break-playlist <break> <out> <expiration> <ad>...
//                                               setBreakAuxStreamPlaylist; each
//                                               ad "id,url,vpid,apid,profile,lastpts,duration"
//   activities <n>                              waits until n activity documents
//                                               have been printed
//
// Output lines: "report <text>" for every state report, and one line per
// printing command ("state STOPPED Stopped", "abstime END_OF_MEDIA ",
// "duration 0:00:20.000", "pids video=256 audio=257", "capture video
// <path>"), and "bookmark-activity <json>" or "splice-activity <json>" (one
// line each) for every activity document the media transfer reports. A wait
// that times out prints "timeout <state>" and ends the program with status 1.
//
// The simulated demux hands a stream on as fast as it arrives, while its
// audio decoder holds a few seconds of compressed sound and drops what does
// not fit; a script that plays a long file at once and compares the audio
// capture gives the decoder room for the whole of it first.
//
// Usage: mtplay --root <box root> [--modules <folder>] < script

#include "IMediaTransfer.h"
#include "IRenderingService.h"
#include "IStreamingService.h"
#include "StatusManager.h"

#include "cdisim/AudioDecoderNode.h"
#include "cdisim/Simulator.h"
#include "cdisim/VideoDecoderNode.h"

#include "kz/BoxPath.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/Log.h"

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using pavo_mediatransfer::MediaState;

namespace {

struct Name {
    const char* text;
    const char* transport;
};

const Name kNames[] = {
    {"No Media", "NO_MEDIA_PRESENT"},   {"Stopped", "STOPPED"},       {"Paused", "PAUSED_PLAYBACK"},
    {"Playing Slow", "PLAYING"},        {"Playing Normal", "PLAYING"}, {"Playing Fast", "PLAYING"},
    {"DLNA Header Finished", "ROUTE_OK"}, {"Update Speed", ""},       {"No Data Timeout", "NO_DATA_TIMEOUT"},
};

const Name& nameOf(MediaState state)
{
    static const Name unknown = {"?", "?"};
    const int i = static_cast<int>(state);
    return i >= 0 && i < static_cast<int>(sizeof(kNames) / sizeof(kNames[0])) ? kNames[i] : unknown;
}

std::mutex gOutput;

void print(const std::string& line)
{
    std::lock_guard<std::mutex> guard(gOutput);
    std::cout << line << std::endl;
}

class Reports final : public pavo_mediatransfer::IMediaStateListener
{
public:
    void mediaStateUpdate(MediaState state) override
    {
        print(std::string("report ") + nameOf(state).text);
        std::lock_guard<std::mutex> guard(mLock);
        mStates.push_back(state);
        mChanged.notify_all();
    }

    // The next report after the last one waited for that has the name.
    bool waitFor(const std::string& name, unsigned ms)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (size_t i = mCursor; i < mStates.size(); ++i) {
                const Name& n = nameOf(mStates[i]);
                if (name == n.text || name == n.transport) {
                    mCursor = i + 1;
                    return true;
                }
            }
            return false;
        });
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<MediaState> mStates;
    size_t mCursor = 0;
};

// Prints every activity document on one line, as the media transfer sent it
// but without the line breaks.
class Activities final : public pavo_mediatransfer::IBookmarkActivityListener,
                         public pavo_mediatransfer::INewSpliceActivityListener
{
public:
    void handleBookmarkActivity(const std::string& json) override { show("bookmark-activity", json); }
    void clearBookmarkActivity() override {}
    void handleNewSpliceActivity(const std::string& json) override { show("splice-activity", json); }
    void clearStreamSplicingActivity() override {}

    bool waitFor(size_t count, unsigned ms)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return mCount >= count; });
    }

private:
    void show(const char* kind, const std::string& json)
    {
        if (json.empty())
            return;   // "no activity"
        Json::Value value;
        Json::CharReaderBuilder reader;
        std::string errors;
        std::istringstream in(json);
        std::string text = json;
        if (Json::parseFromStream(reader, in, &value, &errors)) {
            Json::StreamWriterBuilder writer;
            writer["indentation"] = "";
            text = Json::writeString(writer, value);
        }
        print(std::string(kind) + " " + text);
        std::lock_guard<std::mutex> guard(mLock);
        ++mCount;
        mChanged.notify_all();
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    size_t mCount = 0;
};

// "id,url,vpid,apid,profile,lastpts,duration"; false when a field is missing.
bool parseAd(const std::string& text, int32_t index, pavo_mediatransfer::AuxStreamPlaylist& ad)
{
    std::vector<std::string> fields;
    std::istringstream in(text);
    std::string field;
    while (std::getline(in, field, ','))
        fields.push_back(field);
    if (fields.size() != 7)
        return false;
    const uint64_t last = std::strtoull(fields[5].c_str(), nullptr, 0);
    ad.auxStreamId = static_cast<int32_t>(std::strtol(fields[0].c_str(), nullptr, 0));
    ad.auxStreamUrl = fields[1];
    ad.auxStreamVideoPid = static_cast<uint32_t>(std::strtoul(fields[2].c_str(), nullptr, 0));
    ad.auxStreamAudioPid = static_cast<uint32_t>(std::strtoul(fields[3].c_str(), nullptr, 0));
    ad.profileName = fields[4];
    ad.auxStreamLastPtsHigh = static_cast<uint32_t>(last >> 32);
    ad.auxStreamLastPtsLow = static_cast<uint32_t>(last);
    ad.auxStreamDuration = fields[6];
    ad.playlistIndex = index;
    return true;
}

int usage()
{
    std::cerr << "usage: mtplay --root <box root> [--modules <folder>] < script" << std::endl;
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string root;
    std::string modules = MODULE_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--root"))
            root = argv[i + 1];
        else if (!strcmp(argv[i], "--modules"))
            modules = argv[i + 1];
        else
            return usage();
    }
    if (root.empty())
        return usage();
    Tolvane::setBoxRoot(root);
    cdisim::Simulator::instance().reset();
    StatusManager::getInstance(false);

    KZCOM::IComponentManager* manager = KZCOM::getComponentManager();
    manager->setModuleDirectory(modules.c_str());
    if (manager->loadLibrary("libpavo_rendering.so") != KZCOM::kOk ||
        manager->loadLibrary("libpavo_mediatransfer.so") != KZCOM::kOk) {
        std::cerr << "mtplay: cannot load the modules from " << modules << std::endl;
        return 1;
    }
    int status = 0;
    {
        Tolvane::SmartPtr<pavo_rendering::IRenderingService> rendering;
        rendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
        Tolvane::SmartPtr<pavo_mediatransfer::IMediaTransfer> transfer;
        transfer = KZCOM::GetServiceHelper(pavo_mediatransfer::kMediaTransferService, nullptr, true);
        if (!rendering || !transfer || !rendering->init()) {
            std::cerr << "mtplay: no rendering or media-transfer service" << std::endl;
            return 1;
        }
        Reports reports;
        Activities activities;
        transfer->addMediaStateListener(&reports);
        transfer->setBookmarkActivityListener(&activities);
        transfer->setNewSpliceActivityListener(&activities);
        if (!transfer->init(rendering)) {
            std::cerr << "mtplay: the media transfer did not initialise" << std::endl;
            status = 1;
        }
        unsigned timeoutMs = 30000;
        std::string line;
        while (status == 0 && std::getline(std::cin, line)) {
            std::istringstream in(line);
            std::string command;
            if (!(in >> command) || command[0] == '#')
                continue;
            if (command == "uri") {
                std::string uri, mime, parameters, kind;
                in >> uri >> mime >> parameters >> kind;
                // "-" stands for an empty field.
                for (std::string* field : {&uri, &mime, &parameters})
                    if (*field == "-")
                        field->clear();
                transfer->setAVTransportURI(uri, parameters, mime, kind == "dlna");
            } else if (command == "play") {
                int32_t speed = 1000;
                in >> speed;
                transfer->play(speed);
            } else if (command == "pause") {
                transfer->pause();
            } else if (command == "stop") {
                transfer->stop();
            } else if (command == "seek") {
                std::string how;
                int32_t ms = 0;
                in >> how >> ms;
                transfer->seek(how == "abs", ms);
            } else if (command == "timeout") {
                in >> timeoutMs;
            } else if (command == "wait") {
                std::string name;
                std::getline(in >> std::ws, name);
                if (!reports.waitFor(name, timeoutMs)) {
                    print("timeout " + name);
                    status = 1;
                }
            } else if (command == "state") {
                bool hasUri = false;
                MediaState state = pavo_mediatransfer::kMediaStateNoMedia;
                transfer->getMediaState(hasUri, state);
                print(std::string("state ") + nameOf(state).transport + " " + nameOf(state).text);
            } else if (command == "duration") {
                // Known once the player has read the file's header; nothing
                // reports that moment, so the position is asked again.
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
                std::string time, duration;
                for (;;) {
                    transfer->getAbsTime(time, duration);
                    if (!duration.empty() || std::chrono::steady_clock::now() >= until)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                if (duration.empty()) {
                    print("timeout duration");
                    status = 1;
                } else {
                    print("duration " + duration);
                }
            } else if (command == "audiobuffer") {
                uint32_t bytes = 0;
                in >> bytes;
                cdisim::Simulator& sim = cdisim::Simulator::instance();
                sim.model<cdisim::AudioDecoderNode>("audiodecoder0")->setRateBufferSize(bytes);
            } else if (command == "abstime") {
                std::string time, duration;
                transfer->getAbsTime(time, duration);
                print("abstime " + time + " " + duration);
            } else if (command == "pids") {
                const pavo_rendering::StreamDefinition& d = rendering->getStreamingService()->getStreamInfo();
                print("pids video=" + std::to_string(d.VideoPid) + " audio=" + std::to_string(d.AudioPid));
            } else if (command == "captures") {
                cdisim::Simulator& sim = cdisim::Simulator::instance();
                print("capture video " + sim.model<cdisim::VideoDecoderNode>("videodecoder0")->captureFile());
                print("capture audio " + sim.model<cdisim::AudioDecoderNode>("audiodecoder0")->captureFile());
            } else if (command == "bookmark") {
                pavo_mediatransfer::BookmarkTrigger b;
                uint64_t pts = 0;
                int notify = 0;
                in >> b.id >> pts >> b.nptTrigger >> b.action >> notify >> b.expiration;
                if (b.nptTrigger == "-")
                    b.nptTrigger = "00:00:00.000";
                b.ptsTriggerHigh = static_cast<uint32_t>(pts >> 32);
                b.ptsTriggerLow = static_cast<uint32_t>(pts);
                b.notify = notify != 0;
                transfer->setBookmark(b);
            } else if (command == "break-trigger") {
                uint32_t id = 0;
                uint64_t pts = 0;
                in >> id >> pts;
                transfer->setBreakAuxStreamTrigger(id, static_cast<uint32_t>(pts >> 32), static_cast<uint32_t>(pts));
            } else if (command == "break-playlist") {
                uint32_t id = 0;
                std::string out, expiration, text;
                in >> id >> out >> expiration;
                Tolvane::vector<Tolvane::SmartPtr<pavo_mediatransfer::AuxStreamPlaylist>> ads;
                while (in >> text) {
                    Tolvane::SmartPtr<pavo_mediatransfer::AuxStreamPlaylist> ad(
                        new pavo_mediatransfer::AuxStreamPlaylist());
                    if (!parseAd(text, static_cast<int32_t>(ads.size()), *ad)) {
                        print("bad ad " + text);
                        status = 1;
                        break;
                    }
                    ads.push_back(ad);
                }
                if (status == 0)
                    transfer->setBreakAuxStreamPlaylist(id, out, expiration, ads);
            } else if (command == "activities") {
                size_t count = 0;
                in >> count;
                if (!activities.waitFor(count, timeoutMs)) {
                    print("timeout activities " + std::to_string(count));
                    status = 1;
                }
            } else {
                print("unknown command " + command);
                status = 1;
            }
        }
        transfer->shutdown();
        transfer->setBookmarkActivityListener(nullptr);
        transfer->setNewSpliceActivityListener(nullptr);
        transfer->removeMediaStateListener(&reports);
        rendering->shutdown();
    }
    manager->unregisterService(pavo_mediatransfer::kMediaTransferService);
    manager->unregisterService("RenderingService");
    return status;
}
