/*
 * Keeps the request line as a ready string that buildFirstLine joins from method, path and
 * protocol whenever one of them changes. That step also sets mDirty, so the base class rebuilds
 * the header text before the next send. The host field is derived from the URL and is written only
 * by the URL constructor and setURI.
 */
#include "WebRequest.h"

#include "HeaderScanner.h"

#include "kz/Log.h"

#include <cstdio>

KZ_LOG_MODULE()

namespace pavo_http {

WebRequest::WebRequest() {}

WebRequest::WebRequest(std::string url, std::string method, std::string protocol)
    : mURI(url), mMethod(method), mProtocol(protocol)
{
    // An unusable URL is only logged and the request is still built, so callers that care must
    // check the URI themselves.
    if (!mURI.isValid())
        KZ_LOG(2, "request for an unusable URL [%s]", url.c_str());
    mPath = mURI.getPathAndQuery();
    addHostField();
    buildFirstLine();
}

int WebRequest::parseFirstLine(const Tolvane::CircularBuffer& buffer)
{
    Tolvane::AutoLock lock(mLock);
    std::string method, target, protocol;
    const int used = HeaderScanner::parseRequestLine(HeaderScanner::view(buffer), method, target, protocol);
    if (used < 0)
        return -1;
    mURI.parse(target);
    mPath = mURI.getPath();
    mMethod.swap(method);
    mProtocol.swap(protocol);
    // The line is rebuilt from the parts, not kept as received: "GET /a?b=1 HTTP/1.1" reads back
    // as "GET /a HTTP/1.1".
    buildFirstLine();
    return used;
}

std::string& WebRequest::getFirstLine()
{
    return mFirstLine;
}

void WebRequest::setURI(const std::string& url)
{
    Tolvane::AutoLock lock(mLock);
    if (!mURI.parse(url))
        KZ_LOG(2, "request moved to an unusable URL [%s]", url.c_str());
    mPath = mURI.getPathAndQuery();
    buildFirstLine();
    // addField never replaces, so without this the old host would stay first and be the one
    // lookups find.
    mFields.remove("HOST");
    addHostField();
    generateHeaderString();
}

void WebRequest::setPath(const std::string& path)
{
    Tolvane::AutoLock lock(mLock);
    mPath = path;
    buildFirstLine();
}

void WebRequest::buildFirstLine()
{
    mFirstLine = mMethod + " " + mPath + " " + mProtocol;
    mHasFirstLine = true;
    mDirty = true;
}

void WebRequest::addHostField()
{
    char host[64];
    snprintf(host, sizeof host, "%s:%d", mURI.getHost().c_str(), mURI.getPort());
    addField("HOST", host);
}

} // namespace pavo_http
