#pragma once

#include "WebHeaderBase.h"

#include "kz/URI.h"

#include <string>

namespace pavo_http {

// An HTTP request header: the request line and a "HOST" field for requests
// the box sends, or whatever a peer sent for requests the box receives.
class WebRequest : public WebHeaderBase
{
public:
    // Empty, to be filled by parsing a received request.
    WebRequest();
    // To send: the path is the URL's path with its query; "HOST" is the first
    // field.
    WebRequest(std::string url, std::string method, std::string protocol);

    int parseFirstLine(const Tolvane::CircularBuffer& buffer) override;
    std::string& getFirstLine() override;

    // New URL: path, request line and "HOST" (moved to the end) follow it;
    // the header text is current on return.
    void setURI(const std::string& url);
    void setPath(const std::string& path);

    const std::string& getMethod() const { return mMethod; }
    // Received requests: the path without its query. Requests built from a
    // URL: the path with its query.
    const std::string& getPath() const { return mPath; }
    const std::string& getProtocol() const { return mProtocol; }
    Tolvane::URI getURI() const { return mURI; }

private:
    void buildFirstLine();
    void addHostField();

    Tolvane::URI mURI;
    std::string mMethod;
    std::string mPath;
    std::string mProtocol;
    std::string mFirstLine;
};

} // namespace pavo_http
