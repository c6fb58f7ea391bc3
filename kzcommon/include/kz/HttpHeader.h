#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Tolvane {

// An HTTP message header of the foundation: a first line and fields in the
// order added. getHeader() gives the wire text (CR LF line ends, an empty
// line at the end), built again only after a change.
class HttpHeaderBase
{
public:
    HttpHeaderBase() : mDirty(true) {}
    virtual ~HttpHeaderBase() {}

    void setFirstLine(const std::string& line);
    // False, and nothing added, when the name is empty or either text holds
    // a CR or LF: a field must not be able to start a line of its own.
    bool addField(const std::string& name, const std::string& value);
    // The first field of that name without regard to case; null when absent.
    const std::string* getField(const std::string& name) const;
    void clear();

    const char* getHeader();

protected:
    std::string mFirstLine;

private:
    std::vector<std::pair<std::string, std::string>> mFields;
    std::string mText;
    bool mDirty;
};

// A request ("GET /path HTTP/1.1") or response ("HTTP/1.1 200 OK") header.
class HttpHeader : public HttpHeaderBase
{
public:
    HttpHeader() {}
    explicit HttpHeader(const std::string& firstLine) { setFirstLine(firstLine); }
};

} // namespace Tolvane
