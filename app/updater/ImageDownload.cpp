/*
 * Turns an image location into an HTTP URL and streams the body into a new file. fetch() runs on
 * the caller's thread: it opens the file, posts doStart() to the selector and sleeps until mState
 * leaves kRunning. The transaction's callbacks and the stall timer run on the selector, where they
 * check the header, write the body and report one outcome through finish(). fetch() then has the
 * selector drop the transaction before it closes the file, so no callback can write to a closed
 * descriptor.
 */
#include "ImageDownload.h"

#include "ClientTransaction.h"
#include "WebRequest.h"
#include "WebResponse.h"

#include "kz/Log.h"
#include "kz/URI.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

#include <fcntl.h>
#include <unistd.h>

KZ_LOG_MODULE()

namespace pavo_boot {

namespace {

constexpr char kHttpScheme[] = "http://";
constexpr size_t kReadChunk = 64 * 1024;

// A location goes into the request line: blanks or control characters
// would let the server's text add header lines of its own.
bool plainText(const std::string& text)
{
    // Read as unsigned, so bytes from 0x80 up pass; as signed chars they would be negative and
    // fail the 0x20 test.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f)
            return false;
    return true;
}

bool writeAll(int fd, const uint8_t* data, size_t length)
{
    // write() may take only part of the data, or be interrupted by a signal before taking any; the
    // loop carries on from the first byte not yet written.
    while (length > 0) {
        const ssize_t done = write(fd, data, length);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        length -= static_cast<size_t>(done);
    }
    return true;
}

} // namespace

bool ImageDownload::urlFor(const std::string& location, std::string& url)
{
    if (location.empty() || !plainText(location)) {
        KZ_LOG(1, "Invalid image location [%s]", location.c_str());
        return false;
    }
    // The scheme matches in any letter case; the minus one leaves out the terminating zero, so 7
    // characters are compared.
    if (strncasecmp(location.c_str(), kHttpScheme, sizeof kHttpScheme - 1) == 0) {
        const Tolvane::URI uri(location);
        if (!uri.isValid() || uri.getHost().empty()) {
            KZ_LOG(1, "Invalid image location [%s]", location.c_str());
            return false;
        }
        url = location;
        return true;
    }
    if (location.find("://") != std::string::npos) {
        KZ_LOG(1, "Image location [%s] is not an http:// location", location.c_str());
        return false;
    }
    const size_t colon = location.find(':');
    const std::string host = colon == std::string::npos ? "" : location.substr(0, colon);
    std::string file = colon == std::string::npos ? "" : location.substr(colon + 1);
    while (!file.empty() && file[0] == '/')
        file.erase(0, 1);
    if (host.empty() || file.empty()) {
        KZ_LOG(1, "Invalid image location [%s]", location.c_str());
        return false;
    }
    url = kHttpScheme + host + "/" + file;
    return true;
}

ImageDownload::ImageDownload(uint32_t stallMs)
    : mStallMs(stallMs),
      mFile(-1),
      mStallEvent(new Tolvane::AsyncEventAgent0<ImageDownload>(this, &ImageDownload::stalled)),
      mHeaderSeen(false),
      mAnnounced(-1),
      mReceived(0),
      mState(State::kDone),
      mSelector("ImageDownload", 0)
{
}

ImageDownload::~ImageDownload()
{
    // Stops event delivery while the members that the callbacks use still exist.
    mSelector.shutdown();
}

bool ImageDownload::fetch(const std::string& url, const std::string& path)
{
    // With O_EXCL an existing file makes this fail, and the early return leaves that file
    // untouched instead of unlinking it.
    mFile = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (mFile < 0) {
        KZ_LOG(1, "Could not create [%s]: %s", path.c_str(), strerror(errno));
        return false;
    }
    mUrl = url;
    {
        // Set before doStart() is posted: finish() ignores outcomes unless the state is kRunning,
        // so a quick failure would otherwise be lost.
        Tolvane::AutoLock hold(mLock);
        mState = State::kRunning;
    }
    KZ_LOG(4, "Downloading image from [%s]", url.c_str());
    (new Tolvane::SyncEventAgent0<ImageDownload>(this, &ImageDownload::doStart))->send(&mSelector);

    State outcome;
    {
        Tolvane::AutoLock hold(mLock);
        // Testing the state in a loop covers both a stray wakeup and an exchange that ended before
        // this wait began.
        while (mState == State::kRunning)
            mEnded.Wait(mLock);
        outcome = mState;
    }
    // The transaction goes on the thread it reports on, where none of its
    // callbacks can be running.
    (new Tolvane::SyncEventAgent0<ImageDownload>(this, &ImageDownload::doRelease))->send(&mSelector);
    // A close error counts as a failed write, since some file systems report lost data only here.
    const bool written = close(mFile) == 0;
    mFile = -1;
    if (outcome == State::kDone && !written)
        KZ_LOG(1, "Could not write [%s]: %s", path.c_str(), strerror(errno));
    if (outcome != State::kDone || !written) {
        unlink(path.c_str());
        return false;
    }
    KZ_LOG(4, "Downloaded %llu bytes from [%s]", static_cast<unsigned long long>(mReceived), url.c_str());
    return true;
}

void ImageDownload::doStart()
{
    mHeaderSeen = false;
    mAnnounced = -1;
    mReceived = 0;
    Tolvane::SmartPtr<pavo_http::WebRequest> request(new pavo_http::WebRequest(mUrl, "GET", "HTTP/1.1"));
    Tolvane::SmartPtr<pavo_http::WebResponse> response(new pavo_http::WebResponse());
    mTransaction = new pavo_http::ClientTransaction(request, response, this, &mSelector, 0, 0);
    mTransaction->setMaxBodyLength(kMaxImageBytes);
    // Armed before start() so that connecting counts against the stall time as well.
    armStallTimer();
    mTransaction->start();
}

void ImageDownload::armStallTimer()
{
    // Removing the pending event first restarts the interval and keeps a single timer queued. The
    // limit is on silence, not on total time: a slow body that keeps moving is never cut off.
    mStallEvent->remove(&mSelector);
    mStallEvent->sendTimed(&mSelector, mStallMs);
}

void ImageDownload::doRelease()
{
    mStallEvent->remove(&mSelector);
    if (mTransaction) {
        // Cleared before the reference is dropped, so a transaction still held elsewhere cannot
        // call back into this object.
        mTransaction->setListener(nullptr);
        mTransaction = nullptr;
    }
}

void ImageDownload::stalled()
{
    KZ_LOG(1, "No data from [%s] for %u ms after %llu bytes; download abandoned", mUrl.c_str(), mStallMs,
           static_cast<unsigned long long>(mReceived));
    finish(State::kFailed);
}

void ImageDownload::finish(State state)
{
    {
        // The first outcome wins. After a failed write in handleData(), for example, a later close
        // cannot turn kFailed into kDone.
        Tolvane::AutoLock hold(mLock);
        if (mState != State::kRunning)
            return;
        mState = state;
    }
    mStallEvent->remove(&mSelector);
    if (mTransaction)
        mTransaction->setListener(nullptr);
    // The caller may notice the new state before this broadcast, but its doRelease() event still
    // has to wait for the selector to leave this callback.
    Tolvane::AutoLock hold(mLock);
    mEnded.Broadcast();
}

void ImageDownload::handleError(pavo_http::ClientTransaction*)
{
    KZ_LOG(1, "Could not fetch [%s]: no connection", mUrl.c_str());
    finish(State::kFailed);
}

void ImageDownload::handleHeaderComplete(pavo_http::ClientTransaction* transaction)
{
    pavo_http::WebResponse* response = transaction->getResponse();
    const unsigned status = response ? response->getResponseCode() : 0;
    // Redirects are split off only to log their target; they fail like any other status but 200,
    // including the 0 used when there is no response.
    if (status >= 300 && status < 400) {
        KZ_LOG(1, "[%s] answered %u to [%s]; an image is never fetched from elsewhere", mUrl.c_str(), status,
               response->getField("Location").c_str());
        finish(State::kFailed);
        return;
    }
    if (status != 200) {
        KZ_LOG(1, "[%s] answered %u", mUrl.c_str(), status);
        finish(State::kFailed);
        return;
    }
    // Stays -1 when the server announces no length, and handleClose() then skips the length
    // comparison.
    long long length = -1;
    if (response->hasField("Content-Length") && !response->getFieldInt64("Content-Length", length)) {
        KZ_LOG(1, "[%s] answered an unreadable Content-Length [%s]", mUrl.c_str(),
               response->getField("Content-Length").c_str());
        finish(State::kFailed);
        return;
    }
    mAnnounced = length;
    mHeaderSeen = true;
    KZ_LOG(5, "[%s] answered 200 with %lld bytes announced", mUrl.c_str(), length);
    armStallTimer();
}

void ImageDownload::handleData(pavo_http::ClientTransaction* transaction)
{
    // The flag is set only for an accepted 200, so the body of a refused answer never reaches the
    // file.
    if (!mHeaderSeen)
        return;
    uint8_t buffer[kReadChunk];
    bool moved = false;
    for (;;) {
        // Negative means failure, zero that nothing more can be read now, and positive is the
        // number of bytes in the buffer.
        const int got = transaction->read(buffer, sizeof buffer);
        if (got < 0) {
            KZ_LOG(1, "[%s] sent more than %llu bytes, or the connection failed after %llu bytes", mUrl.c_str(),
                   static_cast<unsigned long long>(kMaxImageBytes), static_cast<unsigned long long>(mReceived));
            finish(State::kFailed);
            return;
        }
        if (got == 0)
            break;
        if (!writeAll(mFile, buffer, static_cast<size_t>(got))) {
            KZ_LOG(1, "Could not store the image: %s", strerror(errno));
            finish(State::kFailed);
            return;
        }
        mReceived += static_cast<uint64_t>(got);
        moved = true;
    }
    // A callback that brought no bytes does not extend the stall time.
    if (moved)
        armStallTimer();
}

void ImageDownload::handleClose(pavo_http::ClientTransaction* transaction)
{
    {
        Tolvane::AutoLock hold(mLock);
        if (mState != State::kRunning)
            return;
    }
    // The connection closed before a header was accepted. A Content-Length in the response is then
    // logged as an oversized image, its absence as no answer at all.
    if (!mHeaderSeen) {
        pavo_http::WebResponse* response = transaction->getResponse();
        const std::string length = response ? response->getField("Content-Length") : "";
        if (!length.empty())
            KZ_LOG(1, "[%s] announced %s bytes; an image has at most %llu", mUrl.c_str(), length.c_str(),
                   static_cast<unsigned long long>(kMaxImageBytes));
        else
            KZ_LOG(1, "[%s] ended the connection without an answer", mUrl.c_str());
        finish(State::kFailed);
        return;
    }
    handleData(transaction);   // what came with the end
    {
        // The last read may have failed and ended the exchange already; the checks below would
        // then log a second, misleading reason.
        Tolvane::AutoLock hold(mLock);
        if (mState != State::kRunning)
            return;
    }
    // With 1000 bytes announced, 900 received fails and 1000 passes. The sign test comes first
    // because -1 cast to unsigned would match no real count.
    if (mAnnounced >= 0 && mReceived != static_cast<uint64_t>(mAnnounced)) {
        KZ_LOG(1, "[%s] ended after %llu of %lld bytes", mUrl.c_str(), static_cast<unsigned long long>(mReceived),
               static_cast<long long>(mAnnounced));
        finish(State::kFailed);
        return;
    }
    if (mReceived == 0) {
        KZ_LOG(1, "[%s] sent an empty image", mUrl.c_str());
        finish(State::kFailed);
        return;
    }
    finish(State::kDone);
}

} // namespace pavo_boot
