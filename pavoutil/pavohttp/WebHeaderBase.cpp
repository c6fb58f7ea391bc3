/*
 * Keeps a header as an ordered list of fields and builds the wire text from it on demand. Parsing
 * and adding change the list and set mDirty. The send methods take the text from getHeaderString,
 * which rebuilds it when that flag is set and otherwise hands out the cached string. The derived
 * class supplies the first line and has to set mDirty and mHasFirstLine when it changes. Methods
 * here call one another with the lock held, which is why it must be recursive.
 */
#include "WebHeaderBase.h"

#include "HeaderScanner.h"

#include "kz/CircularBuffer.h"
#include "kz/IReaderWriter.h"
#include "kz/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <strings.h>

KZ_LOG_MODULE()

namespace pavo_http {

bool nocaseCompare(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Starting dirty makes the first getHeaderString build the text, even when no field was ever
// added.
WebHeaderBase::WebHeaderBase() : mFields(&nocaseCompare), mDirty(true), mHasFirstLine(false), mLock(true)
{
    mHeaderString.reserve(2048);
}

WebHeaderBase::~WebHeaderBase() {}

int WebHeaderBase::searchForLine(const Tolvane::CircularBuffer& buffer, bool allowContinuation)
{
    return HeaderScanner::searchForLine(HeaderScanner::view(buffer), allowContinuation);
}

int WebHeaderBase::parseLine(const Tolvane::CircularBuffer& buffer)
{
    Tolvane::AutoLock lock(mLock);
    std::string name, value;
    const int used = HeaderScanner::parseField(HeaderScanner::view(buffer), name, value);
    // A complete field takes at least three bytes, the colon and CR LF, so a positive result means
    // success. On -1 the list is unchanged, and the same bytes can be parsed again once more have
    // arrived.
    if (used > 0) {
        mFields.add(name, value);
        mDirty = true;
    }
    return used;
}

void WebHeaderBase::addField(const std::string& name, const std::string& value)
{
    Tolvane::AutoLock lock(mLock);
    mFields.add(name, value);
    mDirty = true;
}

void WebHeaderBase::addFieldInt(const std::string& name, int value)
{
    // The longest 32-bit value, -2147483648, takes 11 characters and the terminator.
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    addField(name, text);
}

void WebHeaderBase::addFieldUnsigned(const std::string& name, unsigned int value)
{
    char text[16];
    snprintf(text, sizeof text, "%u", value);
    addField(name, text);
}

void WebHeaderBase::addDateField()
{
    const time_t now = time(nullptr);
    struct tm local;
    char text[64] = "";
    // When the conversion fails, text stays empty and the field is added without a value.
    if (localtime_r(&now, &local))
        strftime(text, sizeof text, "%a, %b %e %T %Y", &local);
    addField("Date", text);
}

bool WebHeaderBase::hasField(const std::string& name)
{
    Tolvane::AutoLock lock(mLock);
    return mFields.hasKey(name);
}

// The count must match the names passed, since reading past the last argument is undefined. The
// names must be plain C strings, not std::string objects. The check ends at the first missing
// name, and a null name counts as missing.
bool WebHeaderBase::hasAllFields(unsigned int count, ...)
{
    Tolvane::AutoLock lock(mLock);
    va_list names;
    va_start(names, count);
    bool all = true;
    for (unsigned int i = 0; i < count && all; ++i) {
        const char* name = va_arg(names, const char*);
        if (!name) {
            KZ_LOG(2, "va_args returning NULL?");
            all = false;
        } else if (!mFields.hasKey(name)) {
            KZ_LOG(7, "failed lookup of field: %s", name);
            all = false;
        }
    }
    va_end(names);
    return all;
}

// Looking up a missing name adds no field. Every miss returns the same mEmptyValue object, so two
// such results are not independent strings.
std::string& WebHeaderBase::getField(const std::string& name)
{
    Tolvane::AutoLock lock(mLock);
    std::string* value = mFields.getValue(name);
    if (value)
        return *value;
    mEmptyValue.clear();   // a caller may have written into it through the reference
    return mEmptyValue;
}

bool WebHeaderBase::getFieldInt(const std::string& name, int& out)
{
    Tolvane::AutoLock lock(mLock);
    const std::string* value = mFields.getValue(name);
    if (!value)
        return false;
    // Reading stops at the first character that is no digit: "42; x" gives 42, and "0x10" gives 0.
    // The return value tells only that the field is there, not that it held a number.
    out = static_cast<int>(strtol(value->c_str(), nullptr, 10));
    return true;
}

bool WebHeaderBase::getFieldInt64(const std::string& name, long long& out)
{
    Tolvane::AutoLock lock(mLock);
    const std::string* value = mFields.getValue(name);
    if (!value)
        return false;
    // A number outside the range of long long comes out as the nearest limit.
    out = strtoll(value->c_str(), nullptr, 10);
    return true;
}

bool WebHeaderBase::getFieldUnsigned(const std::string& name, unsigned int& out)
{
    Tolvane::AutoLock lock(mLock);
    const std::string* value = mFields.getValue(name);
    if (!value)
        return false;
    out = static_cast<unsigned int>(strtoul(value->c_str(), nullptr, 10));
    return true;
}

bool WebHeaderBase::getFieldUnsigned64(const std::string& name, unsigned long long& out)
{
    Tolvane::AutoLock lock(mLock);
    const std::string* value = mFields.getValue(name);
    if (!value)
        return false;
    out = strtoull(value->c_str(), nullptr, 10);
    return true;
}

// Writes the first line, then the fields in list order, then an empty line. An empty first line is
// left out, so the text then starts with the fields. The string is rebuilt in place, which changes
// it for anyone still holding a reference from getHeaderString. getFirstLine is virtual and pure
// here, so this must not run from the base constructor or destructor.
void WebHeaderBase::generateHeaderString()
{
    Tolvane::AutoLock lock(mLock);
    mHeaderString.clear();
    const std::string& first = getFirstLine();
    if (!first.empty()) {
        mHeaderString += first;
        mHeaderString += "\r\n";
    }
    for (unsigned i = 0; i < mFields.size(); ++i) {
        mHeaderString += *mFields.getKey(i);
        mHeaderString += ": ";
        mHeaderString += *mFields.get(i);
        mHeaderString += "\r\n";
    }
    // This empty line ends the header for the receiver and is needed even when there are no
    // fields.
    mHeaderString += "\r\n";
    mDirty = false;
}

std::string& WebHeaderBase::getHeaderString()
{
    Tolvane::AutoLock lock(mLock);
    if (mDirty)
        generateHeaderString();
    return mHeaderString;
}

int WebHeaderBase::send(Tolvane::IReaderWriter* writer)
{
    // Held until the write has ended, because text refers to mHeaderString itself and a rebuild on
    // another thread would change it halfway. Other users of this header wait for that long.
    Tolvane::AutoLock lock(mLock);
    const std::string& text = getHeaderString();
    // A short write would leave the peer half a header; writeAll goes on
    // after one and stops at an error or a write that moves nothing.
    return writer->writeAll(text.data(), static_cast<int>(text.size()));
}

int WebHeaderBase::sendto(Tolvane::Socket* socket, Tolvane::Socket::Address address)
{
    Tolvane::AutoLock lock(mLock);
    if (!socket) {
        KZ_LOG(2, "null socket, not sending header to [%s:%d]", address.toString().c_str(),
               address.getPort());
        return -1;
    }
    const std::string& text = getHeaderString();
    return socket->sendto(text.data(), static_cast<int>(text.size()), address, 0);
}

void WebHeaderBase::printHeader()
{
    Tolvane::AutoLock lock(mLock);
    if (!mHasFirstLine) {
        KZ_LOG(5, "No first line - nothing to print");
        return;
    }
    // The text is built only when it will be logged.
    if (KZ_LOG_ON(5))
        KZ_LOG(5, "%s", getHeaderString().c_str());
}

void WebHeaderBase::clearHeader()
{
    Tolvane::AutoLock lock(mLock);
    mFields.clear();
    mHeaderString.clear();
    // Makes the next getHeaderString build a new text instead of returning the emptied one.
    mDirty = true;
    mHasFirstLine = false;
}

} // namespace pavo_http
