#pragma once

#include "kz/Map.h"
#include "kz/Mutex.h"
#include "kz/RefCount.h"
#include "kz/Socket.h"

#include <string>

namespace Tolvane {
class CircularBuffer;
class IReaderWriter;
} // namespace Tolvane

namespace pavo_http {

// True when the two field names are equal without regard to case.
bool nocaseCompare(const std::string& a, const std::string& b);

// The header of one HTTP message: a first line (given by the request or
// response class), fields in the order they were added, and the wire text
// built from them.
//
// Field names compare without regard to case. Adding never replaces: a name
// may occur several times, every field is sent, and lookups find the first.
//
// Threads: every operation holds the header's own recursive lock, so a header
// may be filled on one thread and sent from another.
class WebHeaderBase : public Tolvane::RefCount
{
public:
    WebHeaderBase();
    ~WebHeaderBase() override;

    WebHeaderBase(const WebHeaderBase&) = delete;
    WebHeaderBase& operator=(const WebHeaderBase&) = delete;

    // Parses the first line at the front of the buffer; bytes used or -1.
    virtual int parseFirstLine(const Tolvane::CircularBuffer& buffer) = 0;
    // The first line without its CR LF; empty before one is built or parsed.
    virtual std::string& getFirstLine() = 0;

    // Length of the first line in the buffer including its CR LF, 0 for the
    // empty line that ends a header, -1 when no whole line is there.
    static int searchForLine(const Tolvane::CircularBuffer& buffer, bool allowContinuation);
    // Parses one field line (with its folded continuations) at the front of
    // the buffer and adds the field. Bytes used, or -1 when the line is not
    // complete. Consumes nothing.
    int parseLine(const Tolvane::CircularBuffer& buffer);

    void addField(const std::string& name, const std::string& value);
    void addFieldInt(const std::string& name, int value);
    void addFieldUnsigned(const std::string& name, unsigned int value);
    void addDateField();   // "Date" in local time

    bool hasField(const std::string& name);
    // `count` C-string names follow; true when every one is present.
    bool hasAllFields(unsigned int count, ...);
    // The first matching value, or an empty string.
    std::string& getField(const std::string& name);
    std::string& operator[](const std::string& name) { return getField(name); }
    // True when the field is present; only then is `out` written, with the
    // value read as a base-10 number (text without digits reads as 0).
    bool getFieldInt(const std::string& name, int& out);
    bool getFieldInt64(const std::string& name, long long& out);
    bool getFieldUnsigned(const std::string& name, unsigned int& out);
    bool getFieldUnsigned64(const std::string& name, unsigned long long& out);

    void generateHeaderString();
    std::string& getHeaderString();   // rebuilt first when fields changed

    // Writes the whole header text; the writer's result.
    int send(Tolvane::IReaderWriter* writer);
    // Sends the header text as one datagram; the socket's result.
    int sendto(Tolvane::Socket* socket, Tolvane::Socket::Address address);

    void printHeader();
    void clearHeader();

protected:
    typedef Tolvane::map<std::string, std::string> Fields;

    Fields mFields;
    std::string mHeaderString;
    std::string mEmptyValue;
    bool mDirty;
    bool mHasFirstLine;
    Tolvane::Mutex mLock;
};

} // namespace pavo_http
