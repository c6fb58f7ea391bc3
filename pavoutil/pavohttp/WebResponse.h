#pragma once

#include "WebHeaderBase.h"

#include <string>

namespace pavo_http {

// An HTTP response header: the status line and the fields.
class WebResponse : public WebHeaderBase
{
public:
    // Empty, to be filled by parsing a received response (code 0).
    WebResponse();
    // HTTP/1.1 with the standard reason text of the code (empty for a code
    // without one).
    explicit WebResponse(unsigned int code);
    WebResponse(unsigned int code, std::string text, std::string protocol);

    int parseFirstLine(const Tolvane::CircularBuffer& buffer) override;
    std::string& getFirstLine() override;

    void generateFirstLine();

    unsigned int getResponseCode() const { return mCode; }
    const std::string& getResponseString() const { return mReason; }
    const std::string& getProtocol() const { return mProtocol; }

private:
    unsigned int mCode;
    std::string mReason;
    std::string mProtocol;
    std::string mFirstLine;
};

} // namespace pavo_http
