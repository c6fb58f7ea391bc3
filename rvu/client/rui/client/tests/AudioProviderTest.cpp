// The audio provider over the simulated clip decoders, its handlers called
// as the informer calls them: decoders by index, buffers, stop, and the
// configuration cache with its ids, its limit, and the conditionally
// required format attributes; a play beyond its buffer is refused before
// anything is touched.

#include "RuiScreenBox.h"

#include "AudioProvider.h"
#include "DataReader.h"
#include "kz/Socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include "cdisim/AudioDecoderNode.h"

using namespace pavo_rendering;
using namespace pavo_rui;

namespace {

using Attributes = std::map<std::string, std::string>;

// One end of a socket pair as a connected socket, for a payload's reader.
class ConnectedSocket : public Tolvane::Socket
{
public:
    explicit ConnectedSocket(int fd) : Tolvane::Socket(fd, true, kConnected) {}
};

// Ids are the 32-bit complement of a record's index: ~0 is 4294967295 and ~1 is 4294967294.
const std::string kFirstConfig = "4294967295";
const std::string kSecondConfig = "4294967294";

} // namespace

// Puts an AudioProvider on top of the simulated box and lets a test send it a command by name and
// read the attributes of the answer.
class AudioProviderTest : public RuiScreenBox
{
protected:
    void SetUp() override
    {
        RuiScreenBox::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the lines below would run on a box that is half set up.
        if (HasFatalFailure())
            return;
        mProvider.reset(new AudioProvider(mRendering.get()));
        ASSERT_TRUE(mProvider->Init(mClient.get()));
    }

    void TearDown() override
    {
        // The provider was given bare pointers to the rendering and the client, so it goes before
        // the base class takes those down.
        mProvider.reset();
        RuiScreenBox::TearDown();
    }

    // Builds the request, dispatches it by name and returns the response. PlayBuffer is kept out
    // of the table because its handler has another signature and may need several passes; the
    // others must finish in a single call, which is why their result is expected to be true.
    Tolvane::SmartPtr<Command> run(const std::string& name, const Attributes& attributes)
    {
        typedef bool (AudioProvider::*Handler)(Command*, Command*);
        static const std::map<std::string, Handler> handlers = {
            {"OpenAudioDecoder", &AudioProvider::handleOpenAudioDecoder},
            {"CloseAudioDecoder", &AudioProvider::handleCloseAudioDecoder},
            {"GetNumAudioDecoders", &AudioProvider::handleGetNumAudioDecoders},
            {"GetAudioDecoderCaps", &AudioProvider::handleGetAudioDecoderCaps},
            {"AllocateAudioBuffer", &AudioProvider::handleAllocateAudioBuffer},
            {"DeallocateAudioBuffer", &AudioProvider::handleDeallocateAudioBuffer},
            {"MuteProgramAudio", &AudioProvider::handleMuteProgramAudio},
            {"Stop", &AudioProvider::handleStop},
        };
        Tolvane::SmartPtr<Command> request = command(name, attributes);
        Tolvane::SmartPtr<Command> response(new Command("Response"));
        if (name == "PlayBuffer") {
            // Passes until it completes, as the informer offers it again.
            for (int pass = 0; pass < 100000; ++pass) {
                // A fresh response for each pass, so that nothing an unfinished pass set can show
                // up in the final answer.
                response = new Command("Response");
                if (mProvider->handlePlayBuffer(request.get(), response.get(), nullptr))
                    break;
            }
        } else {
            // A name that isn't in the table makes at() throw, which fails the test.
            EXPECT_TRUE((mProvider.get()->*handlers.at(name))(request.get(), response.get())) << name;
        }
        return response;
    }

    std::string errCode(const std::string& name, const Attributes& attributes)
    {
        return run(name, attributes)->getAttribute("errCode");
    }

    std::unique_ptr<AudioProvider> mProvider;
};

TEST_F(AudioProviderTest, DecodersBuffersAndStop)
{
    EXPECT_EQ("0", run("OpenAudioDecoder", {{"index", "0"}})->getAttribute("decoderId"));
    // An open index can't be opened a second time, and below a closed decoder can't be closed a
    // second time; closing makes the index available again.
    EXPECT_EQ("ERR_FAIL", errCode("OpenAudioDecoder", {{"index", "0"}}));
    EXPECT_EQ("ERR_SUCCESS", errCode("CloseAudioDecoder", {{"decoderId", "0"}}));
    EXPECT_EQ("ERR_FAIL", errCode("CloseAudioDecoder", {{"decoderId", "0"}}));
    // Stays open from here on: the capability query and the stop without a play both need decoder
    // 0.
    EXPECT_EQ("ERR_SUCCESS", errCode("OpenAudioDecoder", {{"index", "0"}}));
    // Taken from the rendering rather than written down, so that the case at the count below tests
    // the first id out of range.
    const std::string count = std::to_string(mRendering->getNumAudioDecoders());
    EXPECT_EQ(count, run("GetNumAudioDecoders", {})->getAttribute("count"));

    Tolvane::SmartPtr<Command> caps = run("GetAudioDecoderCaps", {{"decoderId", "0"}});
    EXPECT_EQ("ERR_SUCCESS", caps->getAttribute("errCode"));
    // Compared as text, so the answer has to be in hexadecimal with capitals and no prefix.
    EXPECT_EQ("FF", caps->getAttribute("encodedFormats"));
    EXPECT_EQ("1FF", caps->getAttribute("pcmSampleRates"));

    struct Case {
        const char* what;
        const char* name;
        Attributes attributes;
        const char* errCode;
    };
    // The cases run in order on one provider. The largest buffer is 8388608 bytes, 8 MiB, and
    // takes buffer id 1. The id 4294967296 is 2^32: cut to 32 bits it would become 0 and name the
    // open decoder, so ERR_BAD_ID shows that it isn't cut. Likewise "1a" must be refused as a
    // whole, not read as 1.
    const Case cases[] = {
        {"decoder id at the count", "GetAudioDecoderCaps", {{"decoderId", count}}, "ERR_BAD_ID"},
        {"decoder not opened", "GetAudioDecoderCaps", {{"decoderId", "1"}}, "ERR_BAD_ID"},
        {"largest buffer", "AllocateAudioBuffer", {{"size", "8388608"}}, "ERR_SUCCESS"},
        {"one byte more", "AllocateAudioBuffer", {{"size", "8388609"}}, "ERR_INVALID_PARAM"},
        {"unknown buffer", "DeallocateAudioBuffer", {{"bufId", "9"}}, "ERR_BAD_ID"},
        {"stop with a letter", "Stop", {{"decoderId", "1a"}}, "ERR_INVALID_PARAM"},
        {"stop without id", "Stop", {}, "ERR_MISSING_PARAM"},
        {"stop a closed decoder", "Stop", {{"decoderId", "1"}}, "ERR_BAD_ID"},
        {"stop an id past 32 bits", "Stop", {{"decoderId", "4294967296"}}, "ERR_BAD_ID"},
        {"stop without a play", "Stop", {{"decoderId", "0"}}, "ERR_SUCCESS"},
        {"mute 2 mutes", "MuteProgramAudio", {{"mute", "2"}}, "ERR_SUCCESS"},
        {"unmute", "MuteProgramAudio", {{"mute", "0"}}, "ERR_SUCCESS"},
    };
    // Compares the error code alone; the case's description goes into the failure message to tell
    // the rows apart.
    for (const Case& c : cases)
        EXPECT_EQ(c.errCode, errCode(c.name, c.attributes)) << c.what;
    // The refused id must appear in a level 2 message; of the cases above, only the first carries
    // this id.
    EXPECT_TRUE(logged(2, "Invalid audio decoder ID " + count));

    // The first buffer was 1; the refused size took no id.
    EXPECT_EQ("2", run("AllocateAudioBuffer", {{"size", "16"}})->getAttribute("bufId"));
    EXPECT_EQ("ERR_SUCCESS", errCode("DeallocateAudioBuffer", {{"bufId", "1"}}));
    // The id went with the first release, so a second one finds no buffer.
    EXPECT_EQ("ERR_BAD_ID", errCode("DeallocateAudioBuffer", {{"bufId", "1"}}));
}

TEST_F(AudioProviderTest, ConfigurationsAreCachedAndNamedByComplement)
{
    // The plays below all name this decoder and this buffer. The buffer's 64 bytes are the bound
    // that offset 65 oversteps.
    ASSERT_EQ("ERR_SUCCESS", errCode("OpenAudioDecoder", {{"index", "0"}}));
    ASSERT_EQ("1", run("AllocateAudioBuffer", {{"size", "64"}})->getAttribute("bufId"));
    // Plays of nothing complete in one pass and answer the configuration.
    const auto play = [](Attributes format) {
        format["decoderId"] = "0";
        format["bufId"] = "1";
        format["length"] = "0";
        return format;
    };
    const Attributes ac3 = {{"streamFormat", "1"}, {"encodedFormat", "8"}, {"attenuation", "0"}};
    struct Case {
        const char* what;
        Attributes attributes;
        const char* errCode;
        std::string configId;
    };
    // Order matters here: the first row makes record 0, the second finds it again, and the third
    // makes record 1 because the attenuation is part of a format's identity. 4294967293 is the
    // complement of 2, one past those records. 4294967295 counts as no id at all, and with no
    // format attributes beside it the play is missing parameters.
    const Case cases[] = {
        {"first format", play(ac3), "ERR_SUCCESS", kFirstConfig},
        {"the same again", play(ac3), "ERR_SUCCESS", kFirstConfig},
        {"another attenuation",
         play({{"streamFormat", "1"}, {"encodedFormat", "8"}, {"attenuation", "10"}}), "ERR_SUCCESS", kSecondConfig},
        {"named by id", play({{"configId", kSecondConfig}}), "ERR_SUCCESS", kSecondConfig},
        {"id of no record", play({{"configId", "4294967293"}}), "ERR_BAD_ID", ""},
        {"the first id reads as absent", play({{"configId", kFirstConfig}}), "ERR_MISSING_PARAM", ""},
        {"no coding", play({{"streamFormat", "1"}, {"attenuation", "0"}}), "ERR_MISSING_PARAM", ""},
        {"PCM without a rate",
         play({{"streamFormat", "1"}, {"encodedFormat", "4"}, {"pcmFlags", "1"}, {"pcmSampleSize", "2"},
               {"attenuation", "0"}}),
         "ERR_MISSING_PARAM", ""},
        {"transport stream without stream id",
         play({{"streamFormat", "2"}, {"encodedFormat", "8"}, {"attenuation", "0"}}), "ERR_MISSING_PARAM", ""},
        {"offset past the end", play({{"configId", kSecondConfig}, {"offset", "65"}}), "ERR_BOUNDING", ""},
    };
    for (const Case& c : cases) {
        Tolvane::SmartPtr<Command> response = run("PlayBuffer", c.attributes);
        EXPECT_EQ(c.errCode, response->getAttribute("errCode")) << c.what;
        // A refused play must name no configuration, which reads as an empty string.
        EXPECT_EQ(c.configId, response->getAttribute("configId")) << c.what;
        // Only the rows that answer kFirstConfig run while there is one record. The later rows,
        // refused ones included, come after the second was made and must leave the count at 2.
        EXPECT_EQ(c.configId == kFirstConfig ? 1u : 2u, mProvider->configurationCount()) << c.what;
    }

    // Up to 256 formats are kept; the next is refused and nothing is added.
    const auto withStreamId = [&](int streamId) {
        return play({{"streamFormat", "1"}, {"encodedFormat", "8"}, {"attenuation", "0"},
                     {"streamId", std::to_string(streamId)}});
    };
    int streamId = 1;
    // Two records exist already, so stream ids 1 to 254 fill the cache to 256 and the refused play
    // below uses 255.
    while (mProvider->configurationCount() < AudioProvider::kMaxConfigurations)
        ASSERT_EQ("ERR_SUCCESS", errCode("PlayBuffer", withStreamId(streamId++)));
    EXPECT_EQ("ERR_BAD_CONFIG", errCode("PlayBuffer", withStreamId(streamId)));
    // Written as a number, so that a change of kMaxConfigurations is noticed here.
    EXPECT_EQ(256u, mProvider->configurationCount());
    // 4294967295 - 255 = 4294967040 names the last record, index 255; a full cache still serves
    // the formats it has.
    EXPECT_EQ("4294967040", run("PlayBuffer", play({{"configId", "4294967040"}}))->getAttribute("configId"));
}

TEST_F(AudioProviderTest, PlayBeyondItsBufferTouchesNothing)
{
    ASSERT_EQ("ERR_SUCCESS", errCode("OpenAudioDecoder", {{"index", "0"}}));
    ASSERT_EQ("1", run("AllocateAudioBuffer", {{"size", "5000"}})->getAttribute("bufId"));
    // Forgets what opening the decoder and allocating the buffer traced, so the empty traces
    // expected at the end speak for the plays alone.
    sim().clearTrace();
    // A complete PCM format, which leaves the range as the only reason for a refusal; with an
    // attribute missing the answer could be ERR_MISSING_PARAM instead.
    const Attributes pcm = {{"decoderId", "0"},     {"bufId", "1"},         {"streamFormat", "1"},
                            {"encodedFormat", "4"}, {"pcmFlags", "1"},      {"pcmSampleRate", "4"},
                            {"pcmSampleSize", "2"}, {"attenuation", "0"}};
    // In 32 bits 4294967295 + 2 wraps to 1, which would pass for a range well inside the 5000
    // bytes; 2 + 4294967295 does the same with the large number as the length.
    const std::pair<const char*, const char*> ranges[] = {
        {"1", "5000"},            // one byte past the end
        {"5001", "0"},            // nothing, from past the end
        {"4294967295", "2"},      // a sum that wraps
        {"2", "4294967295"},
        {"4294967296", "0"},      // past 32 bits: past any buffer
    };
    for (const auto& range : ranges) {
        Attributes attributes = pcm;
        attributes["offset"] = range.first;
        attributes["length"] = range.second;
        EXPECT_EQ("ERR_BOUNDING", errCode("PlayBuffer", attributes)) << range.first << "+" << range.second;
    }
    // An offset alone counts from there to the buffer's end, which is past it.
    Attributes offsetOnly = pcm;
    offsetOnly["offset"] = "1";
    EXPECT_EQ("ERR_BOUNDING", errCode("PlayBuffer", offsetOnly));
    // The format was complete and new, yet it got no record: the range has to be refused before
    // the configuration is stored.
    EXPECT_EQ(0u, mProvider->configurationCount());
    // No control call and no data may have reached the device either.
    EXPECT_TRUE(traced("ioctl", "/dev/vaz/audiodecoder1").empty());
    EXPECT_TRUE(traced("write", "/dev/vaz/audiodecoder1").empty());
}

// Two writes into one buffer, the second whole while the first waits for the
// rest of its payload: each keeps its own progress and lets go of only its
// own when it ends, finished or not.
TEST_F(AudioProviderTest, WritesIntoOneBufferKeepTheirOwnProgress)
{
    ASSERT_EQ("1", run("AllocateAudioBuffer", {{"size", "1000"}})->getAttribute("bufId"));
    // One write and what it needs: the peer end the test feeds, the socket and reader on the other
    // end, and the command.
    struct Writer {
        // Stays -1 when an assertion ends the test before this writer has its socket pair, and the
        // destructor then closes nothing.
        int peer = -1;
        std::unique_ptr<ConnectedSocket> socket;
        std::unique_ptr<DataReader> reader;
        Tolvane::SmartPtr<Command> command;
        ~Writer()
        {
            // Closed first: the reader drops what is left of its payload as
            // it goes, and a peer that is gone has nothing more to send.
            if (peer >= 0)
                ::close(peer);
            // The reader works on a bare pointer to the socket, so it is dropped while that member
            // still exists.
            reader.reset();
        }
    };
    Writer writers[2];
    // The writes cover bytes 0 to 399 and 500 to 899 of the 1000, so they share the buffer but no
    // byte of it. Tokens 10 and 11 tie each command to its own frame.
    for (int i = 0; i < 2; ++i) {
        int fds[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        writers[i].socket.reset(new ConnectedSocket(fds[0]));
        writers[i].peer = fds[1];
        DataFrame frame;
        frame.name = "AudioData";
        frame.token = uint32_t(10 + i);
        frame.length = 400;
        writers[i].reader.reset(new DataReader(frame, writers[i].socket.get()));
        writers[i].command = command("WriteAudioData", {{"bufId", "1"}, {"length", "400"},
                                                        {"offset", i == 0 ? "0" : "500"},
                                                        {"commandToken", std::to_string(10 + i)}});
    }
    const auto call = [&](Writer& writer, Tolvane::SmartPtr<Command>& response) {
        response = new Command("Response");
        return mProvider->handleWriteAudioData(writer.command.get(), response.get(), nullptr, writer.reader.get(),
                                               false);
    };
    Tolvane::SmartPtr<Command> response;
    const std::string part(100, 'a'), whole(400, 'b');
    // 100 of the 400 bytes announced, so this write has to stay open.
    ASSERT_EQ(100, ::write(writers[0].peer, part.data(), part.size()));
    EXPECT_FALSE(call(writers[0], response));   // the rest is still coming
    EXPECT_EQ(1u, mProvider->unfinishedCommands());

    // The 400 bytes of payload and the two of the line end that follows it.
    ASSERT_EQ(402, ::write(writers[1].peer, (whole + "\r\n").data(), 402));
    EXPECT_TRUE(call(writers[1], response));
    EXPECT_EQ("ERR_SUCCESS", response->getAttribute("errCode"));
    // Were progress kept by buffer id, this write would go on from the first one's 100 bytes and
    // take only 300.
    EXPECT_EQ(400u, writers[1].reader->getCount()) << "the second write took the first one's progress";
    EXPECT_EQ(1u, mProvider->unfinishedCommands()) << "the first write's progress went with the second";

    // The first write's payload stops coming: told so, it lets go.
    EXPECT_FALSE(mProvider->handleWriteAudioData(writers[0].command.get(), nullptr, nullptr, nullptr, true));
    EXPECT_EQ(0u, mProvider->unfinishedCommands());
}
