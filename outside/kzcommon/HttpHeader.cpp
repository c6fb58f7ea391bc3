/*
 * Collects a first line and an ordered list of fields, and renders them as HTTP header text on
 * demand. Each accepted change sets mDirty, and getHeader rebuilds the cached text only then.
 */
#include "kz/HttpHeader.h"

#include "kz/Log.h"

#include <strings.h>

KZ_LOG_MODULE()

namespace Tolvane {

namespace {

// A CR or LF inside a name or value would end its line early and turn the rest into a separate
// header line.
bool breaksLine(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

} // namespace

void HttpHeaderBase::setFirstLine(const std::string& line)
{
    if (breaksLine(line)) {
        KZ_LOG(2, "refusing a first line with a line break");
        return;
    }
    mFirstLine = line;
    mDirty = true;
}

bool HttpHeaderBase::addField(const std::string& name, const std::string& value)
{
    if (name.empty() || breaksLine(name) || breaksLine(value)) {
        KZ_LOG(2, "refusing header field \"%s\" with an empty name or a line break",
               breaksLine(name) ? "?" : name.c_str());
        return false;
    }
    mFields.emplace_back(name, value);
    mDirty = true;
    return true;
}

const std::string* HttpHeaderBase::getField(const std::string& name) const
{
    // Names compare without regard to case; of duplicate fields the first added wins. The pointer
    // leads into mFields, so adding or clearing fields can invalidate it.
    for (const auto& field : mFields)
        if (strcasecmp(field.first.c_str(), name.c_str()) == 0)
            return &field.second;
    return nullptr;
}

void HttpHeaderBase::clear()
{
    mFirstLine.clear();
    mFields.clear();
    mDirty = true;
}

const char* HttpHeaderBase::getHeader()
{
    if (mDirty) {
        mText = mFirstLine;
        mText += "\r\n";
        for (const auto& field : mFields) {
            mText += field.first;
            mText += ": ";
            mText += field.second;
            mText += "\r\n";
        }
        mText += "\r\n";
        mDirty = false;
    }
    return mText.c_str();
}

} // namespace Tolvane
