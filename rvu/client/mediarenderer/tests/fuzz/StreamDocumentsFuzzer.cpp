// Fuzz entry for the JSON documents servers send to the StreamBookmark and
// StreamSplicing services: any text is either refused with a fault and
// nothing reaches the media transfer, or accepted with exactly one call
// that carries every entry of the document (ads with http:// URLs only).

#include <cstdint>
#include <cstdlib>
#include <string>

#include "../MediaTransferDouble.h"
#include "StreamBookmarkService.h"
#include "JsonFieldChecks.h"
#include "StreamSplicingService.h"
#include "TransportArguments.h"
#include "kz/Log.h"

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

struct Services
{
    Services()
        : transfer(new rvu_test::MediaTransferDouble), bookmarks(nullptr, nullptr), splicing(nullptr, nullptr)
    {
        bookmarks.setMediaTransfer(transfer);
        splicing.setMediaTransfer(transfer);
    }

    Tolvane::SmartPtr<rvu_test::MediaTransferDouble> transfer;
    pavo_rvu_upnp::StreamBookmarkService bookmarks;
    pavo_rvu_upnp::StreamSplicingService splicing;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        logging_set_sink([](int, const char*, const char*, int, const char*, void*) {}, nullptr);
        return true;
    }();
    (void)quiet;
    // Built once: each service publishes nothing, but its construction is
    // not cheap enough for every input.
    static Services* services = new Services();
    const std::string text(reinterpret_cast<const char*>(data), size);

    services->transfer->clearCalls();
    pavo_upnp::UPnPReturn answer = services->bookmarks.SetBookmark(text);
    const size_t bookmarkCalls = services->transfer->calls().size();
    check(answer.failed == 0 ? bookmarkCalls == 1 : bookmarkCalls == 0);
    check(answer.failed == 0 || answer.errorCode == 402 || answer.errorCode == 501);

    services->transfer->clearCalls();
    answer = services->splicing.SetBreakAuxStreamPlaylist(1, "0:01:00.000", "NOEXPIRATION", text);
    const size_t playlistCalls = services->transfer->calls().size();
    check(answer.failed == 0 ? playlistCalls == 1 : playlistCalls == 0);
    check(answer.failed == 0 || answer.errorCode == 402 || answer.errorCode == 500 || answer.errorCode == 501);
    if (answer.failed == 0) {
        Json::Value root;
        check(pavo_rvu_upnp::parseJsonText(text, root));
        const Json::Value& streams = pavo_rvu_upnp::jsonMember(root, "AuxStreams");
        const unsigned int expected = streams.isArray() ? streams.size() : 0;
        check(services->transfer->lastPlaylist().size() == expected);
        for (const pavo_mediatransfer::AuxStreamPlaylist& item : services->transfer->lastPlaylist())
            check(pavo_rvu_upnp::TransportArguments::isHttpUri(item.auxStreamUrl));
    }
    return 0;
}
