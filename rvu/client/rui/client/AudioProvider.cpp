/*
 * Answers the audio commands a server sends over a session: opening and closing decoders, filling
 * buffers and playing sound from them or straight from a stream. Init registers one invoker per
 * command name, and each handler returns true once the response is ready to go out, or false while
 * the command needs another call or has nothing to send. Work that spans calls is found again by
 * the command's address in the write and play caches, except for PlayBuffer, which keeps its
 * progress in the command's own attributes. Buffers, decoders and cached configurations are shared
 * by all the handlers and named by numeric ids.
 */
#include "AudioProvider.h"

#include "Channel.h"
#include "Client.h"
#include "Command.h"
#include "DataReader.h"
#include "ParameterReaders.h"
#include "ProviderInvoker.h"
#include "RuiErrorCodes.h"

#include "IStreamingService.h"
#include "kz/Log.h"

#include <algorithm>
#include <cstdio>
#include <new>

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_rui {

namespace {

// Progress of a "PlayBuffer" between its passes, kept in the command.
constexpr char kStarted[] = "kzparam-started-PlayBuffer";
constexpr char kPlayedSoFar[] = "kzparam-playedSoFar";
constexpr char kLastOffset[] = "kzparam-lastOffset";
// Holds the id configureDecoder settled on. The command's own "configId" attribute may be missing,
// so the two are kept under separate names.
constexpr char kConfigId[] = "kzparam-configId";
constexpr char kEncodedFormat[] = "kzparam-encodedFormat";

// Returns true in every case so that a handler can set its code and end the command in one
// statement, for refusals as well as for success.
bool answer(Command* response, const char* code)
{
    response->setAttribute(kErrCode_Attribute, code);
    return true;
}

// Empty text does not count as digits, and neither does text with a sign, a space or a hex letter.
bool allDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An attribute of decimal digits only, as a number; false otherwise or when
// it does not fit 32 bits.
bool digitsValue(const Command* command, const char* name, uint32_t& value)
{
    const std::string text = command->getAttribute(name);
    // The largest 32-bit value, 4294967295, has ten digits. Refusing longer text first means
    // std::stoull cannot throw for a number out of range; it also refuses "00000000001", whose
    // eleven characters are mostly leading zeros.
    if (!allDigits(text) || text.size() > 10)
        return false;
    const unsigned long long read = std::stoull(text);
    if (read > 0xFFFFFFFFull)
        return false;
    // Written only on success. handlePlayBuffer depends on this: it sets defaults for length and
    // offset and lets them stand when the attribute is absent.
    value = uint32_t(read);
    return true;
}

// The step size bounds how much one call hands to the decoder, so a long clip is spread over many
// calls rather than holding up the caller for its whole length.
uint32_t chunkFor(uint32_t encodedFormat)
{
    return encodedFormat == IAudioDecoder::kFormatPcm ? AudioProvider::kPcmChunkBytes
                                                      : AudioProvider::kOtherChunkBytes;
}

// Upper-case digits without a prefix, so 255 becomes "FF". Eight digits and the terminator are the
// longest result, well within the array.
std::string hexText(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "%X", value);
    return text;
}

} // namespace

// Neither allocation failure nor a size of zero throws here. On failure data is null, which
// callers must check before use; a buffer of size 0 still gets one byte, so its data is not null
// and it passes those checks while its size stays 0.
AudioProvider::AudioBuffer::AudioBuffer(uint32_t bytes, uint32_t bufferId)
    // Zeroed: a buffer played before the server writes it sounds as silence,
    // not as whatever the memory held before.
    : data(new (std::nothrow) uint8_t[bytes ? bytes : 1]()), size(bytes), id(bufferId)
{
}

// Equality decides whether a cached configuration is reused, so every value passed on to the
// decoder has to take part. Two formats that differ in attenuation alone are two entries with two
// ids. A field added to the configuration must be added here as well, or a play could be given the
// wrong cached entry.
bool AudioProvider::Configuration::operator==(const Configuration& o) const
{
    return streamFormat == o.streamFormat && encodedFormat == o.encodedFormat && pcmFlags == o.pcmFlags &&
           pcmSampleRate == o.pcmSampleRate && pcmSampleSize == o.pcmSampleSize && streamId == o.streamId &&
           attenuation == o.attenuation;
}

AudioProvider::AudioProvider(IRenderingService* rendering) : mRendering(rendering)
{
    // Room set aside to avoid early regrowth, not a limit: the lists may grow beyond 32 entries.
    mDecoders.reserve(32);
    mBuffers.reserve(32);
    mWriteCaches.reserve(32);
    mPlayCaches.reserve(32);
    mConfigurations.reserve(32);
    mInvokers.reserve(32);
}

AudioProvider::~AudioProvider()
{
    // The invokers were made with this object's address, so the session has to forget them before
    // the object goes. mClient is unset if Init was not run or refused its arguments, and then
    // nothing was registered. The client and its session must still be alive at this point.
    if (mClient)
        for (const auto& invoker : mInvokers)
            mClient->getSession()->unregisterProvider(invoker.get());
    mInvokers.clear();
}

bool AudioProvider::Init(Client* client)
{
    if (!mRendering) {
        KZ_LOG(2, "RenderingService is NULL");
        return false;
    }
    if (!client) {
        KZ_LOG(0, "Client specified is invalid");
        return false;
    }
    // Set only after both checks have passed, so a refused Init leaves the destructor nothing to
    // unregister.
    mClient = client;
    typedef AudioProvider A;
    Session* session = mClient->getSession();
    // Keeps the invoker in mInvokers as well as registering it, because the destructor needs the
    // same pointers again to unregister them.
    auto add = [&](IServiceProvider* invoker, const char* name) {
        mInvokers.emplace_back(invoker);
        session->registerProvider(invoker, name);
    };
    add(new ProviderInvoker<A>(this, &A::handleOpenAudioDecoder), "OpenAudioDecoder");
    add(new ProviderInvoker<A>(this, &A::handleCloseAudioDecoder), "CloseAudioDecoder");
    add(new ProviderInvoker<A>(this, &A::handleGetNumAudioDecoders), "GetNumAudioDecoders");
    add(new ProviderInvoker<A>(this, &A::handleGetAudioDecoderCaps), "GetAudioDecoderCaps");
    add(new ProviderInvoker<A>(this, &A::handleAllocateAudioBuffer), "AllocateAudioBuffer");
    add(new ProviderInvoker<A>(this, &A::handleDeallocateAudioBuffer), "DeallocateAudioBuffer");
    add(new ProviderInvoker<A>(this, &A::handleMuteProgramAudio), "MuteProgramAudio");
    add(new ProviderInvoker<A>(this, &A::handleStop), "Stop");
    // The invoker type has to suit the handler. This one serves a handler that needs the channel
    // for its status messages and that returns false to be offered the same command again; the two
    // below also take a reader for the payload and an error flag.
    add(new ProviderContinuedCommandChannelInvoker<A>(this, &A::handlePlayBuffer), "PlayBuffer");
    add(new ProviderChannelAndDataInvoker<A>(this, &A::handlePlay), "Play");
    add(new ProviderChannelAndDataInvoker<A>(this, &A::handleWriteAudioData), "WriteAudioData");
    return true;
}

// ---- lookups ----------------------------------------------------------------

IAudioDecoder* AudioProvider::getDecoder(uint32_t decoderId)
{
    // The id is whatever the decoder reports as its index, not its place in the list, so closing
    // one decoder leaves the ids of the others unchanged.
    for (const auto& decoder : mDecoders)
        if (decoder->getIndex() == decoderId)
            return decoder;
    return nullptr;
}

// Null for an id that was never given out or whose buffer has been deallocated. The pointer is
// borrowed from the list, so code that works on over several calls must hold a reference of its
// own, as a write cache does.
AudioProvider::AudioBuffer* AudioProvider::getBuffer(uint32_t bufId)
{
    for (const auto& buffer : mBuffers)
        if (buffer->id == bufId)
            return buffer;
    return nullptr;
}

// Looked up by the command's address and not by decoder, so two plays on one decoder have separate
// state. This needs the same Command object to be passed in on every call for that play.
AudioProvider::PlayCache* AudioProvider::getPlayCache(const Command* play)
{
    for (const auto& cache : mPlayCaches)
        if (cache->command == play)
            return cache;
    return nullptr;
}

AudioProvider::WriteCache* AudioProvider::getWriteCache(const Command* write)
{
    for (const auto& cache : mWriteCaches)
        if (cache->command == write)
            return cache;
    return nullptr;
}

// Erasing drops the list's reference, so a plain pointer from getPlayCache must not be used
// afterwards unless the caller holds a reference too. A command without an entry is only logged,
// which lets the error paths call this without checking first.
bool AudioProvider::removePlayCache(const Command* play)
{
    for (auto it = mPlayCaches.begin(); it != mPlayCaches.end(); ++it) {
        if ((*it)->command == play) {
            mPlayCaches.erase(it);
            return true;
        }
    }
    KZ_LOG(2, "PlayCache for id [%s] not found", play->getAttribute("decoderId").c_str());
    return false;
}

bool AudioProvider::removeWriteCache(const Command* write)
{
    for (auto it = mWriteCaches.begin(); it != mWriteCaches.end(); ++it) {
        if ((*it)->command == write) {
            mWriteCaches.erase(it);
            return true;
        }
    }
    KZ_LOG(2, "WriteCache for id [%s] not found", write->getAttribute("bufId").c_str());
    return false;
}

// ---- decoders ---------------------------------------------------------------

bool AudioProvider::handleOpenAudioDecoder(Command* command, Command* response)
{
    uint32_t index = 0;
    if (!getInteger(command, response, "index", index))
        return true;
    // Compares the requested index with what the open decoders report, so it relies on a decoder
    // reporting the index it was opened with. A second open is refused and the decoder already
    // open is left as it is.
    if (getDecoder(index)) {
        KZ_LOG(2, "audio decoder already opened: %u", index);
        return answer(response, kFail_ErrCode);
    }
    Tolvane::SmartPtr<IAudioDecoder> decoder = mRendering->openAudioDecoder(index);
    if (!decoder) {
        KZ_LOG(2, "audio decoder could not be opened: %u", index);
        return answer(response, kInternal_ErrCode);
    }
    mDecoders.push_back(decoder);
    response->setAttribute("decoderId", std::to_string(decoder->getIndex()));
    return answer(response, kSuccess_ErrCode);
}

// Takes the decoder out of the list, after which its id is unknown to later commands. A PlayBuffer
// between two passes looks its decoder up again and then ends with kBadConfig_ErrCode.
bool AudioProvider::handleCloseAudioDecoder(Command* command, Command* response)
{
    uint32_t decoderId = 0;
    if (!getInteger(command, response, "decoderId", decoderId))
        return true;
    for (auto it = mDecoders.begin(); it != mDecoders.end(); ++it) {
        if ((*it)->getIndex() == decoderId) {
            mDecoders.erase(it);
            return answer(response, kSuccess_ErrCode);
        }
    }
    KZ_LOG(2, "Couldn't find decoder [%u] to close", decoderId);
    return answer(response, kFail_ErrCode);
}

bool AudioProvider::handleGetNumAudioDecoders(Command*, Command* response)
{
    response->setAttribute("count", std::to_string(mRendering->getNumAudioDecoders()));
    return answer(response, kSuccess_ErrCode);
}

bool AudioProvider::handleGetAudioDecoderCaps(Command* command, Command* response)
{
    uint32_t decoderId = 0;
    if (!getInteger(command, response, "decoderId", decoderId))
        return true;
    // Two separate refusals with the same code: first an id beyond the number of decoders there
    // are, then one within range that has not been opened.
    if (decoderId >= mRendering->getNumAudioDecoders()) {
        KZ_LOG(2, "Invalid audio decoder ID %u", decoderId);
        return answer(response, kBadId_ErrCode);
    }
    IAudioDecoder* decoder = getDecoder(decoderId);
    if (!decoder) {
        KZ_LOG(2, "Couldn't locate audio decoder %u", decoderId);
        return answer(response, kBadId_ErrCode);
    }
    uint32_t codecs = 0, streams = 0, flags = 0, rates = 0, sizes = 0;
    if (!decoder->getCapabilities(codecs, streams, flags, rates, sizes)) {
        KZ_LOG(2, "Could not get decoder capabilities of %u", decoderId);
        return answer(response, kInternal_ErrCode);
    }
    // Sent in hex, the base in which readFormat takes the stream format, coding and PCM values
    // back from the server.
    response->setAttribute("encodedFormats", hexText(codecs));
    response->setAttribute("streamFormats", hexText(streams));
    response->setAttribute("pcmFlags", hexText(flags));
    response->setAttribute("pcmSampleRates", hexText(rates));
    response->setAttribute("pcmSampleSizes", hexText(sizes));
    return answer(response, kSuccess_ErrCode);
}

bool AudioProvider::handleMuteProgramAudio(Command* command, Command* response)
{
    uint32_t mute = 0;
    if (!getInteger(command, response, "mute", mute))
        return true;
    // Any value but 0 mutes. Without a streaming service there is nothing to mute, and the command
    // still succeeds.
    if (IStreamingService* streaming = mRendering->getStreamingService()) {
        if (mute)
            streaming->mute(kMuteOriginStreaming);
        else
            streaming->unmute(kMuteOriginStreaming);
    } else {
        KZ_LOG(2, "no streaming service: programme audio %s left alone", mute ? "mute" : "unmute");
    }
    return answer(response, kSuccess_ErrCode);
}

// Checks the attribute by hand to give three different answers: missing, not a number, and no such
// open decoder. A number too large for 32 bits falls under the last, since it is made of digits
// but can name no decoder.
bool AudioProvider::handleStop(Command* command, Command* response)
{
    const std::string text = command->getAttribute("decoderId");
    if (text.empty()) {
        KZ_LOG(2, "Parameter [decoderId] is missing");
        return answer(response, kMissingParam_ErrCode);
    }
    if (!allDigits(text)) {
        KZ_LOG(2, "Parameter [decoderId] is invalid");
        return answer(response, kInvalidParam_ErrCode);
    }
    uint32_t decoderId = 0;
    if (!digitsValue(command, "decoderId", decoderId) || !getDecoder(decoderId)) {
        KZ_LOG(2, "Audio decoder [%u] has not been opened yet", decoderId);
        return answer(response, kBadId_ErrCode);
    }
    // Only marks the plays, and does not touch the decoder. handlePlay sees the mark on its next
    // call and ends the play with a "PlayError" status. The loop goes on after a match because
    // several plays may share the decoder, and finding none is still a success.
    for (const auto& play : mPlayCaches) {
        if (play->decoderId == decoderId)
            play->stopRequested = true;   // the play ends at its next step
    }
    return answer(response, kSuccess_ErrCode);
}

// ---- buffers ------------------------------------------------------------------

bool AudioProvider::handleAllocateAudioBuffer(Command* command, Command* response)
{
    uint32_t size = 0;
    if (!getInteger(command, response, "size", size))
        return true;
    if (size > kMaxBufferBytes) {
        KZ_LOG(2, "Requested audio buffer size %u exceeds maximum allowed buffer size (%u)", size, kMaxBufferBytes);
        return answer(response, kInvalidParam_ErrCode);
    }
    // mBufferBytes is the sum of the sizes in mBuffers and never exceeds kMaxAudioMemory, so the
    // subtraction cannot wrap, whereas adding the size to the sum might. With 100 bytes left, a
    // request for 100 is granted and one for 101 refused.
    if (size > kMaxAudioMemory - mBufferBytes) {
        ++mNextBufferId;   // as for an allocation that fails
        KZ_LOG(2, "Audio buffer of %u bytes exceeds the %u bytes of audio memory left, not allocated", size,
               kMaxAudioMemory - mBufferBytes);
        return answer(response, kFail_ErrCode);
    }
    // The id is used up here even if the memory turns out to be missing, so a failed request
    // leaves a gap in the numbering and its id is not given to the next buffer.
    Tolvane::SmartPtr<AudioBuffer> buffer = new AudioBuffer(size, mNextBufferId++);
    if (!buffer->data) {
        KZ_LOG(2, "Couldn't allocate buffer of %u bytes", size);
        return answer(response, kFail_ErrCode);
    }
    mBuffers.push_back(buffer);
    // Counted only once the buffer is in the list, and taken off again by
    // handleDeallocateAudioBuffer. The two changes must stay paired for the limit above to hold.
    mBufferBytes += size;
    response->setAttribute("bufId", std::to_string(buffer->id));
    return answer(response, kSuccess_ErrCode);
}

bool AudioProvider::handleDeallocateAudioBuffer(Command* command, Command* response)
{
    uint32_t bufId = 0;
    if (!getInteger(command, response, "bufId", bufId))
        return true;
    for (auto it = mBuffers.begin(); it != mBuffers.end(); ++it) {
        if ((*it)->id == bufId) {
            // Read before the erase, which moves the next entry into this place or may free the
            // buffer.
            mBufferBytes -= (*it)->size;
            mBuffers.erase(it);   // a write in progress keeps its own reference
            return answer(response, kSuccess_ErrCode);
        }
    }
    KZ_LOG(2, "Couldn't find buffer [%u]", bufId);
    return answer(response, kBadId_ErrCode);
}

// Called again with the same command as more of the payload arrives; the cache remembers how many
// bytes have been stored. It returns false while bytes are still to come, and also after an error,
// when the cache has been dropped and no answer is set.
bool AudioProvider::handleWriteAudioData(Command* command, Command* response, Channel*, DataReader* reader,
                                         bool error)
{
    if (error) {
        KZ_LOG(2, "Received an error, cleaning up");
        removeWriteCache(command);
        return false;
    }
    uint32_t bufId = 0, length = 0, offset = 0;
    if (!getInteger(command, response, "bufId", bufId) || !getInteger(command, response, "length", length) ||
        !getInteger(command, response, "offset", offset))
        return true;
    // The buffer is looked up by id on the first call only. Later calls use the reference in the
    // cache, so deallocating the buffer during a write cannot pull the memory away from under it.
    WriteCache* cache = getWriteCache(command);
    if (!cache) {
        AudioBuffer* buffer = getBuffer(bufId);
        if (!buffer) {
            KZ_LOG(2, "Couldn't locate AudioBuffer %u", bufId);
            return answer(response, kBadId_ErrCode);
        }
        if (!buffer->data) {
            KZ_LOG(2, "Couldn't get direct access to buffer %u", bufId);
            return answer(response, kBadId_ErrCode);
        }
        // Checked before anything is kept; in 64 bits, so no sum wraps.
        if (uint64_t(offset) + length > buffer->size) {
            KZ_LOG(2, "Buffer not large enough to hold data: %u bytes at %u in buffer %u of %u", length, offset, bufId,
                   buffer->size);
            return answer(response, kBounding_ErrCode);
        }
        Tolvane::SmartPtr<WriteCache> made = new (std::nothrow) WriteCache;
        if (!made) {
            KZ_LOG(2, "Could not allocate WriteCache");
            return answer(response, kInternal_ErrCode);
        }
        made->command = command;
        made->bufId = bufId;
        made->buffer = buffer;
        mWriteCaches.push_back(made);
        cache = made;
    }
    if (!reader) {
        KZ_LOG(2, "DataReader is NULL");
        removeWriteCache(command);
        return answer(response, kInternal_ErrCode);
    }
    AudioBuffer* buffer = cache->buffer;
    // Offset and length are read from the command on every call, so the range is checked again
    // before each round of copying, not just when the cache is made.
    if (uint64_t(offset) + length > buffer->size) {
        KZ_LOG(2, "Buffer not large enough to hold data: %u bytes at %u in buffer %u of %u", length, offset, bufId,
               buffer->size);
        removeWriteCache(command);
        return answer(response, kBounding_ErrCode);
    }
    // Never past offset + length: bytes the payload carries beyond it are
    // left for the informer to drop.
    int available;
    while (cache->written < length && (available = reader->bytesAvailable()) > 0) {
        // For example, with offset 100, length 50 and 20 bytes written, room is 30. If 64 bytes
        // are available, 30 are read to position 120 and the loop ends with written equal to
        // length.
        const uint32_t room = length - cache->written;
        const int n = reader->read(buffer->data.get() + offset + cache->written,
                                   int(std::min<uint32_t>(uint32_t(available), room)));
        if (n < 1) {
            KZ_LOG(2, "Couldn't read from DataReader");
            removeWriteCache(command);
            return false;
        }
        cache->written += uint32_t(n);
    }
    // Either end will do: the payload is finished or the announced length has been stored. A
    // length of 0 succeeds on the first call without reading, and a payload shorter than its
    // length succeeds too, leaving the rest of the range as it was.
    if (reader->isComplete() || cache->written >= length) {
        removeWriteCache(command);
        return answer(response, kSuccess_ErrCode);
    }
    return false;
}

// ---- formats ------------------------------------------------------------------

bool AudioProvider::readFormat(Command* command, Command* response, uint32_t& configId, Configuration& format)
{
    // Set beforehand so that an attribute the server left out can be told from one it sent. The
    // chain stops at the first value that cannot be read, and the caller then returns without
    // looking at the rest.
    configId = kAbsent;
    return getInteger(command, response, "configId", configId, true) &&
           getHex(command, response, "streamFormat", format.streamFormat, true) &&
           getHex(command, response, "encodedFormat", format.encodedFormat, true) &&
           getHex(command, response, "pcmFlags", format.pcmFlags, true) &&
           getHex(command, response, "pcmSampleRate", format.pcmSampleRate, true) &&
           getHex(command, response, "pcmSampleSize", format.pcmSampleSize, true) &&
           getInteger(command, response, "streamId", format.streamId, true) &&
           getInteger(command, response, "attenuation", format.attenuation, true);
}

// Returns the name of the first value still needed, for the log, or null if the format is
// complete. A configId replaces the stream format, coding and attenuation. The PCM values are
// required whenever PCM is named, even beside a configId, so PCM with flags and rate but no size
// gives "pcmSampleSize".
const char* AudioProvider::missingFormatValue(uint32_t configId, const Configuration& f)
{
    const bool noConfig = configId == kAbsent;
    const bool pcm = f.encodedFormat == IAudioDecoder::kFormatPcm;
    if ((f.streamFormat == kAbsent || f.encodedFormat == kAbsent) && noConfig)
        return "streamFormat/encodedFormat";
    if (pcm && f.pcmFlags == kAbsent)
        return "pcmFlags";
    if (pcm && f.pcmSampleRate == kAbsent)
        return "pcmSampleRate";
    if (pcm && f.pcmSampleSize == kAbsent)
        return "pcmSampleSize";
    if ((f.streamFormat == 2 || f.streamFormat == 4) && f.streamId == kAbsent)
        return "streamId";
    if (f.attenuation == kAbsent && noConfig)
        return "attenuation";
    return nullptr;
}

// Finds or adds the configuration, applies it to the decoder, and hands back its id and a copy of
// its values. On false the response already carries the error code, so the caller just returns
// true.
bool AudioProvider::configureDecoder(Command* command, Command* response, IAudioDecoder* decoder,
                                     uint32_t& configId, const Configuration& format, Configuration& used)
{
    size_t index;
    uint32_t named = 0;
    if (digitsValue(command, "configId", named)) {
        // Ids are the complement of the position in the list: position 0 has id 4294967295 and
        // position 1 has 4294967294, and complementing again gives the position back. Entries must
        // therefore never be removed or reordered, or ids the server holds would name other
        // formats. Format values sent along with a configId are not used here.
        index = size_t(~named);
        if (index >= mConfigurations.size()) {
            KZ_LOG(2, "configId %u names no cached configuration (%zu cached)", named, mConfigurations.size());
            answer(response, kBadId_ErrCode);
            return false;
        }
    } else {
        // A format seen before keeps its first id, so repeated plays of the same kind do not use
        // up the limited number of entries.
        index = std::find(mConfigurations.begin(), mConfigurations.end(), format) - mConfigurations.begin();
        if (index == mConfigurations.size()) {
            if (mConfigurations.size() >= kMaxConfigurations) {
                KZ_LOG(2, "no room for another audio configuration: %zu cached", mConfigurations.size());
                answer(response, kBadConfig_ErrCode);
                return false;
            }
            mConfigurations.push_back(format);
        }
    }
    configId = ~uint32_t(index);
    // Taken only after the possible push_back above, which may move the entries and would leave an
    // earlier reference dangling.
    const Configuration& c = mConfigurations[index];
    // A command that names only a configId does not carry its coding. PlayBuffer takes it from
    // this copy to choose its step size.
    used = c;
    if (!decoder->configure(c.streamFormat, c.encodedFormat, c.pcmFlags, c.pcmSampleRate, c.pcmSampleSize, c.streamId,
                            c.attenuation, false)) {
        KZ_LOG(2, "Could not configure audio decoder %u with configuration %u", decoder->getIndex(), configId);
        answer(response, kBadConfig_ErrCode);
        return false;
    }
    return true;
}

// Sends a command of its own, with a fresh token, while the play is still being handled;
// playCommandToken tells the server which play it concerns. A failed send is logged and the play
// carries on.
void AudioProvider::sendPlayStatus(Channel* channel, uint32_t decoderId, Command* play, const char* status)
{
    Tolvane::SmartPtr<Command> command = new Command("PlayStatus");
    command->setAttribute("commandToken", std::to_string(mClient->getSession()->nextCommandToken()));
    command->setAttribute("decoderId", std::to_string(decoderId));
    command->setAttribute("playCommandToken", play->getTokenText());
    command->setAttribute("status", status);
    if (!channel || channel->send(command) < 0)
        KZ_LOG(2, "PlayStatus %s of decoder %u could not be sent", status, decoderId);
}

// Makes the handler's response serve as the last status message. A Play has had its answer when it
// was accepted, so its end is reported this way and not by an error code. Without newToken the
// response keeps the commandToken it came with, if any.
void AudioProvider::turnIntoPlayStatus(Command* response, uint32_t decoderId, Command* play, const char* status,
                                       bool newToken)
{
    response->setName("PlayStatus");
    response->setAttribute("decoderId", std::to_string(decoderId));
    if (newToken)
        response->setAttribute("commandToken", std::to_string(mClient->getSession()->nextCommandToken()));
    response->setAttribute("playCommandToken", play->getTokenText());
    response->setAttribute("status", status);
}

// ---- playing --------------------------------------------------------------------

bool AudioProvider::abandonPlay(Command* play, Command* response)
{
    // The play must still be in the list, since the cache is used without a check. The local
    // reference is needed because decoderId is read after the removal.
    Tolvane::SmartPtr<PlayCache> cache = getPlayCache(play);   // the removal lets the list's reference go
    cache->decoder->flush(false);
    removePlayCache(play);
    turnIntoPlayStatus(response, cache->decoderId, play, "PlayError", false);
    return true;
}

// Plays one chunk per call and returns false until the last. A clip of two and a half chunks takes
// three calls: the first also configures the decoder and sends "TransferComplete", and the third
// flushes, sends "SampleComplete" and answers. Decoder and buffer are looked up on every call, so
// closing or deallocating either in between ends the play with an error.
bool AudioProvider::handlePlayBuffer(Command* command, Command* response, Channel* channel)
{
    uint32_t decoderId = 0, bufId = 0, played = 0, configId = kAbsent, encodedFormat = kAbsent;
    Configuration format;
    const bool started = !command->getAttribute(kStarted).empty();
    if (!started) {
        uint32_t length = 0, offset = 0;
        if (!getInteger(command, response, "decoderId", decoderId) ||
            !getInteger(command, response, "bufId", bufId) ||
            !getInteger(command, response, "length", length, true) ||
            !getInteger(command, response, "offset", offset, true) || !readFormat(command, response, configId, format))
            return true;
        if (const char* missing = missingFormatValue(configId, format)) {
            KZ_LOG(2, "Could not parse a conditionally required attribute: %s", missing);
            return answer(response, kMissingParam_ErrCode);
        }
    } else if (!digitsValue(command, kPlayedSoFar, played) || !digitsValue(command, "decoderId", decoderId) ||
               !digitsValue(command, "bufId", bufId) || !digitsValue(command, kConfigId, configId) ||
               !digitsValue(command, kEncodedFormat, encodedFormat)) {
        KZ_LOG(2, "PlayBuffer %s lost its progress", command->getAttribute("commandToken").c_str());
        return answer(response, kInternal_ErrCode);
    }
    IAudioDecoder* decoder = getDecoder(decoderId);
    if (!decoder) {
        KZ_LOG(2, "Couldn't find audio decoder %u", decoderId);
        return answer(response, kBadConfig_ErrCode);
    }
    AudioBuffer* buffer = getBuffer(bufId);
    if (!buffer || !buffer->data) {
        KZ_LOG(2, "Couldn't find audio buffer %u", bufId);
        return answer(response, kBadConfig_ErrCode);
    }
    // By default the whole buffer is played. An offset without a length therefore goes past the
    // end: in a buffer of 1000 bytes, offset 200 alone gives 1200 and is refused below.
    uint32_t length = buffer->size, offset = 0;
    // Digits past 32 bits name a place beyond any buffer.
    const bool tooFar = (!digitsValue(command, "length", length) && allDigits(command->getAttribute("length"))) ||
                        (!digitsValue(command, "offset", offset) && allDigits(command->getAttribute("offset")));
    // Checked on every pass, in 64 bits, before anything is configured or
    // played: nothing outside the buffer is read.
    if (tooFar || uint64_t(offset) + length > buffer->size || played > length) {
        KZ_LOG(2, "PlayBuffer of %u bytes at %u lies outside buffer %u of %u bytes", length, offset, bufId,
               buffer->size);
        return answer(response, kBounding_ErrCode);
    }
    // Only on the first pass. Configuring again for every chunk would repeat the setup in the
    // middle of the sound, and the server would be told of the transfer more than once.
    if (!started) {
        Configuration used;
        if (!configureDecoder(command, response, decoder, configId, format, used))
            return true;
        encodedFormat = used.encodedFormat;
        sendPlayStatus(channel, decoderId, command, "TransferComplete");
    }
    // Cannot wrap, as played was checked against length above. A length of 0 gives a chunk of 0,
    // which skips the decoder and completes in this same call.
    const uint32_t chunk = std::min(length - played, chunkFor(encodedFormat));
    if (chunk > 0 && !decoder->playBuffer(buffer->data.get(), chunk, offset + played)) {
        KZ_LOG(2, "Couldn't play audio buffer %u on decoder %u", bufId, decoderId);
        return answer(response, kInternal_ErrCode);
    }
    played += chunk;
    if (played < length) {
        // The id and the coding do not change during the play, so they are stored once; the coding
        // lets later passes use the same step size without the configuration. A clip that fits in
        // one chunk never gets here and leaves no marks on the command.
        if (!started) {
            command->setAttribute(kStarted, "yes");
            command->setAttribute(kConfigId, std::to_string(configId));
            command->setAttribute(kEncodedFormat, std::to_string(encodedFormat));
        }
        command->setAttribute(kLastOffset, std::to_string(uint64_t(offset) + played));
        command->setAttribute(kPlayedSoFar, std::to_string(played));
        return false;   // offered again in a later round
    }
    decoder->flush(true);
    sendPlayStatus(channel, decoderId, command, "SampleComplete");
    response->setAttribute("configId", std::to_string(configId));
    return answer(response, kSuccess_ErrCode);
}

// Plays a clip while it is still arriving, at most one chunk per call. The first call sets up the
// play and tells the server it was accepted; from then on the play ends with a PlayStatus, either
// "SampleComplete" or "PlayError".
bool AudioProvider::handlePlay(Command* command, Command* response, Channel* channel, DataReader* reader, bool error)
{
    if (error) {
        KZ_LOG(2, "Received an error, cleaning up");
        // Without a cache the play was never accepted, and without a response there is nothing to
        // fill in. Either way the state is dropped and nothing is reported.
        if (!getPlayCache(command) || !response) {
            removePlayCache(command);
            return false;
        }
        // Accepted already: the server hears that the play ended, as for a
        // stop, and not a second answer.
        return abandonPlay(command, response);
    }
    uint32_t decoderId = 0, channelId = 0, configId = kAbsent;
    Configuration format;
    if (!getInteger(command, response, "decoderId", decoderId) ||
        !getInteger(command, response, "channelId", channelId) || !readFormat(command, response, configId, format))
        return true;
    if (const char* missing = missingFormatValue(configId, format)) {
        KZ_LOG(2, "Could not parse required attribute: %s", missing);
        return answer(response, kMissingParam_ErrCode);
    }
    const uint32_t chunkSize = chunkFor(format.encodedFormat);
    PlayCache* play = getPlayCache(command);
    if (!play) {
        KZ_LOG(2, "Play on decoder %u: configId %u formats %X %X %X %X %X streamId %u attenuation %u", decoderId,
               configId, format.streamFormat, format.encodedFormat, format.pcmFlags, format.pcmSampleRate,
               format.pcmSampleSize, format.streamId, format.attenuation);
        Tolvane::SmartPtr<PlayCache> made = new (std::nothrow) PlayCache;
        if (!made) {
            KZ_LOG(2, "Could not allocate PlayCache");
            return answer(response, kInternal_ErrCode);
        }
        made->command = command;
        made->decoderId = decoderId;
        made->decoder = getDecoder(decoderId);
        if (!made->decoder) {
            KZ_LOG(2, "Couldn't locate decoder %u", decoderId);
            return answer(response, kBadId_ErrCode);
        }
        // Belongs to this play alone. It is not in mBuffers, so its id of 0 cannot be looked up
        // and its bytes do not count towards the audio memory limit.
        made->staging = new (std::nothrow) AudioBuffer(chunkSize, 0);
        if (!made->staging) {
            KZ_LOG(2, "Couldn't locate AudioBuffer");
            return answer(response, kBadId_ErrCode);
        }
        if (!made->staging->data) {
            KZ_LOG(2, "Couldn't get direct access to buffer");
            return answer(response, kInternal_ErrCode);
        }
        Configuration used;
        if (!configureDecoder(command, response, made->decoder, configId, format, used))
            return true;
        // Kept only once the decoder has taken the configuration. Every refusal before this point
        // can answer with a plain error code and leaves nothing to clean up.
        mPlayCaches.push_back(made);
        play = made;
        // Told at once, while the clip is still streaming.
        Tolvane::SmartPtr<Command> accepted = new Command("Response");
        // Sent directly on the channel with the play's own token, because returning true to send
        // the response would end the command before its data had come.
        accepted->setAttribute("commandToken", command->getTokenText());
        accepted->setAttribute("configId", std::to_string(configId));
        accepted->setAttribute(kErrCode_Attribute, kSuccess_ErrCode);
        if (!channel || channel->send(accepted) < 0)
            KZ_LOG(2, "Play on decoder %u: acceptance could not be sent", decoderId);
    }
    if (!reader || play->stopRequested) {
        if (!reader)
            KZ_LOG(2, "DataReader is NULL");
        return abandonPlay(command, response);
    }
    // The staging buffer is the chunk size of the play's first step; a later
    // step naming another coding cannot stage more than that.
    const uint32_t chunk = std::min(chunkSize, play->staging->size);
    if (reader->getCount() < reader->getLength()) {
        const int available = reader->bytesAvailable();
        // Nothing of the clip yet (its header came alone): a read would wait
        // for it on the dispatch thread, and a Play has no time limit.
        if (available == 0)
            return false;
        // A negative count is passed on as it is, so that it ends in the same branch as a failed
        // read.
        const int n =
            available < 0 ? available : reader->read(play->staging->data.get(), std::min<int>(available, int(chunk)));
        if (n < 1) {
            // Its data ends here: answered so, as the server has heard of
            // the play already.
            KZ_LOG(2, "Couldn't read from DataReader");
            return abandonPlay(command, response);
        }
        // The next call fills the staging buffer again from its start, so this relies on
        // playBuffer having finished with the bytes when it returns.
        if (!play->decoder->playBuffer(play->staging->data.get(), uint32_t(n), 0)) {
            KZ_LOG(2, "Couldn't play audio buffer on decoder %u", decoderId);
            return abandonPlay(command, response);
        }
    } else if (!reader->isComplete()) {
        char none[1];
        reader->read(none, 0);   // only the frame's trailer is left
    }
    if (!reader->isComplete())
        return false;   // called again when more of the clip has come
    Tolvane::SmartPtr<PlayCache> held = play;   // removal below lets the list's reference go
    sendPlayStatus(channel, decoderId, command, "TransferComplete");
    held->decoder->flush(true);
    removePlayCache(command);
    // The play's own token was used up by the acceptance, so this closing status takes a new one.
    turnIntoPlayStatus(response, decoderId, command, "SampleComplete", true);
    return true;
}

// ---- memory -----------------------------------------------------------------------

bool AudioProvider::handleGetMemInfo(Command*, Command* response)
{
    uint32_t total = 0, free = 0;
    if (!mRendering->getAudioMemoryInfo(total, free)) {
        KZ_LOG(2, "Couldn't get audio memory info");
        return false;
    }
    response->setAttribute("maxAudioMemory", std::to_string(total));
    response->setAttribute("curAudioMemory", std::to_string(free));
    response->setAttribute("maxAudioAllocations", "-1");
    response->setAttribute("curAudioAllocations", std::to_string(mBuffers.size()));
    return true;
}

} // namespace pavo_rui
