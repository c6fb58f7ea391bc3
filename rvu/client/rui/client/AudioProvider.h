#pragma once

#include "IAudioDecoder.h"
#include "IRenderingService.h"
#include "MemInfoHandler.h"

#include "kz/RefCount.h"
#include "kz/SmartPtr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pavo_rui {

class Channel;
class Client;
class Command;
class DataReader;
class IServiceProvider;

// Executes the server's audio commands over the rendering service's clip
// decoders: opens them for the server, keeps the audio buffers the server
// fills with data frames ("WriteAudioData"), and plays either a stored
// buffer ("PlayBuffer", in passes so other channels are served between
// them) or a clip streamed in the command's own data frame ("Play"). The
// decoder formats the server names are cached and known to it by
// configuration id. It also mutes the programme audio, reports the decoders
// and adds its figures to "GetMemInfo".
//
// Threads: every handler runs on the informer's thread, one at a time; the
// lists need no lock. playBuffer and flush(true) of a decoder block that
// thread until the bytes are in the decoder or it has drained, which is why
// a stored buffer is played in passes of a few kilobytes.
class AudioProvider final : public MemInfoHandler
{
public:
    static constexpr uint32_t kMaxBufferBytes = 8388608;
    // All buffers together: a server keeps a few short clips; a server that
    // asks for more is refused rather than let fill the box's memory.
    static constexpr uint32_t kMaxAudioMemory = 4 * kMaxBufferBytes;
    static constexpr uint32_t kPcmChunkBytes = 2048;     // a pass of PCM
    static constexpr uint32_t kOtherChunkBytes = 256;    // a pass of any other coding
    static constexpr size_t kMaxConfigurations = 256;
    static constexpr uint32_t kAbsent = 0xFFFFFFFF;      // a format value not given

    // One block of audio the server fills and plays by id.
    struct AudioBuffer final : public Tolvane::RefCount {
        AudioBuffer(uint32_t bytes, uint32_t bufferId);
        std::unique_ptr<uint8_t[]> data;   // null when there was no memory
        const uint32_t size;
        const uint32_t id;

    private:
        ~AudioBuffer() override = default;
    };

    // A "WriteAudioData" in progress: the bytes written so far. Known by its
    // command, held while the cache lives: another write into the same
    // buffer has its own.
    struct WriteCache final : public Tolvane::RefCount {
        Tolvane::SmartPtr<Command> command;
        uint32_t bufId = 0;
        Tolvane::SmartPtr<AudioBuffer> buffer;
        uint32_t written = 0;

    private:
        ~WriteCache() override = default;
    };

    // A "Play" in progress on a decoder, with the chunk it stages; known by
    // its command, as a write's cache is.
    struct PlayCache final : public Tolvane::RefCount {
        Tolvane::SmartPtr<Command> command;
        uint32_t decoderId = 0;
        bool stopRequested = false;
        Tolvane::SmartPtr<pavo_rendering::IAudioDecoder> decoder;
        Tolvane::SmartPtr<AudioBuffer> staging;

    private:
        ~PlayCache() override = default;
    };

    // A decoder format as the server names it; absent values are kAbsent.
    struct Configuration {
        uint32_t streamFormat = kAbsent, encodedFormat = kAbsent, pcmFlags = kAbsent, pcmSampleRate = kAbsent,
                 pcmSampleSize = kAbsent, streamId = kAbsent, attenuation = kAbsent;
        bool operator==(const Configuration& o) const;
    };

    explicit AudioProvider(pavo_rendering::IRenderingService* rendering);
    ~AudioProvider() override;
    bool Init(Client* client);

    bool handleOpenAudioDecoder(Command* command, Command* response);
    bool handleCloseAudioDecoder(Command* command, Command* response);
    bool handleGetNumAudioDecoders(Command* command, Command* response);
    bool handleGetAudioDecoderCaps(Command* command, Command* response);
    bool handleAllocateAudioBuffer(Command* command, Command* response);
    bool handleDeallocateAudioBuffer(Command* command, Command* response);
    bool handleMuteProgramAudio(Command* command, Command* response);
    bool handleStop(Command* command, Command* response);
    bool handlePlayBuffer(Command* command, Command* response, Channel* channel);
    bool handlePlay(Command* command, Command* response, Channel* channel, DataReader* reader, bool error);
    bool handleWriteAudioData(Command* command, Command* response, Channel* channel, DataReader* reader, bool error);
    bool handleGetMemInfo(Command* command, Command* response) override;

    size_t configurationCount() const { return mConfigurations.size(); }
    // Writes and plays whose payload is still coming.
    size_t unfinishedCommands() const { return mWriteCaches.size() + mPlayCaches.size(); }

private:
    AudioProvider(const AudioProvider&) = delete;
    AudioProvider& operator=(const AudioProvider&) = delete;

    pavo_rendering::IAudioDecoder* getDecoder(uint32_t decoderId);
    AudioBuffer* getBuffer(uint32_t bufId);
    PlayCache* getPlayCache(const Command* play);
    WriteCache* getWriteCache(const Command* write);
    bool removePlayCache(const Command* play);
    bool removeWriteCache(const Command* write);

    // The format attributes of "PlayBuffer" and "Play"; false when a
    // reader failed (answered).
    bool readFormat(Command* command, Command* response, uint32_t& configId, Configuration& format);
    // The first conditionally required attribute that is missing, or null.
    static const char* missingFormatValue(uint32_t configId, const Configuration& format);
    // Picks or caches the configuration and configures the decoder with it;
    // false with the errCode set. configId and used become the ones used.
    bool configureDecoder(Command* command, Command* response, pavo_rendering::IAudioDecoder* decoder,
                          uint32_t& configId, const Configuration& format, Configuration& used);
    void sendPlayStatus(Channel* channel, uint32_t decoderId, Command* play, const char* status);
    void turnIntoPlayStatus(Command* response, uint32_t decoderId, Command* play, const char* status,
                            bool newToken);
    // A Play with a play cache ends before its clip did: what its decoder
    // holds of the clip is discarded, and `response` becomes its PlayError.
    // True, as its handler returns.
    bool abandonPlay(Command* play, Command* response);

    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRendering;
    std::vector<Tolvane::SmartPtr<pavo_rendering::IAudioDecoder>> mDecoders;   // in opening order
    uint32_t mNextBufferId = 1;                                                // never reused
    std::vector<Tolvane::SmartPtr<AudioBuffer>> mBuffers;                      // in allocation order
    uint32_t mBufferBytes = 0;                                                 // their sizes, summed
    std::vector<Tolvane::SmartPtr<WriteCache>> mWriteCaches;
    std::vector<Tolvane::SmartPtr<PlayCache>> mPlayCaches;
    std::vector<Configuration> mConfigurations;   // only appended; id = ~index
    std::vector<std::unique_ptr<IServiceProvider>> mInvokers;
    Tolvane::SmartPtr<Client> mClient;
};

} // namespace pavo_rui
