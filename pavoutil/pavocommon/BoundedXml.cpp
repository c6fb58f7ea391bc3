#include "pavocommon/BoundedXml.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <tinyxml.h>

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_common {

namespace {

// Walks a text the way the XML reader does and keeps the nesting depth it
// reaches. The reader's text and quoted attribute values step a character at
// a time, and a character is not always one byte: a UTF-8 lead byte takes
// the bytes it announces along, whatever they are, and "&#" takes everything
// up to the next ';' when only digits stand before it back to the nearest
// '#' (or 'x'). A '<' or a quote swallowed that way opens nothing for the
// reader, so the scan must swallow it too, or markup it skips would hide
// elements the reader nests.
class NestingScan
{
public:
    NestingScan(const char* text, const char* end, bool utf8AfterDeclaration)
        : mEnd(end), mP(text), mUtf8AfterDeclaration(utf8AfterDeclaration)
    {
        // A byte order mark sets UTF-8 from the start; otherwise the first
        // declaration at the top decides, by the encoding it names. The
        // caller also scans byte by byte throughout, for an encoding this
        // scan cannot tell.
        static const char kBom[] = "\xEF\xBB\xBF";
        if (utf8AfterDeclaration && mEnd - mP >= 3 && memcmp(mP, kBom, 3) == 0) {
            mUtf8 = true;
            mUtf8AfterDeclaration = false;
        }
    }

    bool within(int limit);

private:
    bool startsWith(const char* p, const char* prefix) const;
    bool startsWithNoCase(const char* p, const char* prefix) const;
    const char* pastByte(const char* p, char c) const;
    const char* pastText(const char* p, const char* close) const;
    const char* skipWhiteSpace(const char* p) const;
    const char* characterEnd(const char* p);
    const char* entityEnd(const char* p);
    const char* textEnd(const char* p);
    const char* quotedEnd(const char* p, char quote);
    const char* tagEnd(const char* p, bool& empty);
    const char* declarationEnd(const char* p, bool& legacy);

    const char* const mEnd;
    const char* mP;
    bool mUtf8 = false;
    bool mUtf8AfterDeclaration;
    // The next ';' and the digit runs before it, kept so that many "&#"
    // before one far ';' cost one search, not one each.
    const char* mSemicolon = nullptr;
    const char* mHexStop = nullptr;
    const char* mDecimalStop = nullptr;
};

bool isNameStart(unsigned char c)
{
    return c >= 127 || isalpha(c) || c == '_';
}

bool isNameChar(unsigned char c)
{
    return c >= 127 || isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':';
}

bool isSpace(unsigned char c)
{
    return isspace(c) != 0;
}

bool NestingScan::startsWith(const char* p, const char* prefix) const
{
    const size_t length = strlen(prefix);
    return static_cast<size_t>(mEnd - p) >= length && memcmp(p, prefix, length) == 0;
}

bool NestingScan::startsWithNoCase(const char* p, const char* prefix) const
{
    const size_t length = strlen(prefix);
    return static_cast<size_t>(mEnd - p) >= length && strncasecmp(p, prefix, length) == 0;
}

const char* NestingScan::pastByte(const char* p, char c) const
{
    const void* found = memchr(p, c, mEnd - p);
    return found ? static_cast<const char*>(found) + 1 : mEnd;
}

const char* NestingScan::pastText(const char* p, const char* close) const
{
    const size_t length = strlen(close);
    for (; p < mEnd; ++p) {
        if (startsWith(p, close))
            return p + length;
    }
    return mEnd;
}

const char* NestingScan::skipWhiteSpace(const char* p) const
{
    while (p < mEnd) {
        // In UTF-8 the reader also takes these three-byte marks for blanks.
        if (mUtf8 && (startsWith(p, "\xEF\xBB\xBF") || startsWith(p, "\xEF\xBF\xBE") ||
                      startsWith(p, "\xEF\xBF\xBF"))) {
            p += 3;
        } else if (isSpace(*p)) {
            ++p;
        } else {
            break;
        }
    }
    return p;
}

const char* NestingScan::characterEnd(const char* p)
{
    if (mUtf8) {
        const unsigned char lead = static_cast<unsigned char>(*p);
        const long length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                            : lead >= 0xF0 && lead <= 0xF4 ? 4 : 1;
        if (length > 1)
            return length < mEnd - p ? p + length : mEnd;
    }
    return *p == '&' ? entityEnd(p) : p + 1;
}

const char* NestingScan::entityEnd(const char* p)
{
    // Named entities hold nothing the scan looks at: byte by byte is the same.
    if (mEnd - p < 3 || p[1] != '#')
        return p + 1;
    const bool hex = p[2] == 'x';
    if (hex && mEnd - p < 4)
        return p + 1;   // the reader fails here
    if (!mSemicolon || mSemicolon < p + 2) {
        const void* found = memchr(p + 2, ';', mEnd - (p + 2));
        mSemicolon = found ? static_cast<const char*>(found) : mEnd;
        mHexStop = nullptr;
        mDecimalStop = nullptr;
    }
    if (mSemicolon == mEnd)
        return p + 1;   // no ';': the reader fails
    // The reader reads digits back from the ';' and fails at anything but
    // the marker. A ';' is no digit, so each run is walked once.
    if (hex && !mHexStop) {
        mHexStop = mSemicolon - 1;
        while (isxdigit(static_cast<unsigned char>(*mHexStop)))
            --mHexStop;
    }
    if (!hex && !mDecimalStop) {
        mDecimalStop = mSemicolon - 1;
        while (isdigit(static_cast<unsigned char>(*mDecimalStop)))
            --mDecimalStop;
    }
    const bool taken = hex ? *mHexStop == 'x' : *mDecimalStop == '#';
    return taken ? mSemicolon + 1 : p + 1;
}

const char* NestingScan::textEnd(const char* p)
{
    while (p < mEnd && *p != '<')
        p = characterEnd(p);
    return p;
}

const char* NestingScan::quotedEnd(const char* p, char quote)
{
    while (p < mEnd && *p != quote)
        p = characterEnd(p);
    return p < mEnd ? p + 1 : mEnd;
}

// From just after the element's name. A quote outside a value, or a '/' not
// before '>', makes the reader fail, so every quote here opens a value.
const char* NestingScan::tagEnd(const char* p, bool& empty)
{
    empty = false;
    while (p < mEnd) {
        if (*p == '"' || *p == '\'') {
            p = quotedEnd(p + 1, *p);
        } else if (*p == '/' && p + 1 < mEnd && p[1] == '>') {
            empty = true;
            return p + 2;
        } else if (*p == '>') {
            return p + 1;
        } else {
            ++p;
        }
    }
    return mEnd;
}

// From just after "<?xml". Only the version, encoding and standalone values
// are read as quoted; anything else ends at the first '>'. `legacy` tells
// whether the encoding named (the last one given) is one the reader takes
// byte by byte; an encoding written with entities counts as UTF-8.
const char* NestingScan::declarationEnd(const char* p, bool& legacy)
{
    legacy = false;
    while (p < mEnd) {
        if (*p == '>')
            return p + 1;
        p = skipWhiteSpace(p);
        if (startsWithNoCase(p, "version") || startsWithNoCase(p, "encoding") ||
            startsWithNoCase(p, "standalone")) {
            const bool encoding = startsWithNoCase(p, "encoding");
            while (p < mEnd && isNameChar(*p))
                ++p;
            p = skipWhiteSpace(p);
            if (p == mEnd || *p != '=')
                continue;   // the reader fails here
            p = skipWhiteSpace(p + 1);
            const char* value = p;
            const char* valueEnd = p;
            if (p < mEnd && (*p == '"' || *p == '\'')) {
                ++value;
                p = quotedEnd(value, *p);
                valueEnd = p - 1;
            } else {
                while (p < mEnd && !isSpace(*p) && *p != '/' && *p != '>')
                    ++p;
                valueEnd = p;
            }
            if (encoding) {
                const std::string name(value, valueEnd > value ? valueEnd : value);
                legacy = !name.empty() && name.find('&') == std::string::npos &&
                         strncasecmp(name.c_str(), "UTF-8", 5) != 0 && strncasecmp(name.c_str(), "UTF8", 4) != 0;
            }
        } else {
            while (p < mEnd && *p != '>' && !isSpace(*p))
                ++p;
        }
    }
    return mEnd;
}

bool NestingScan::within(int limit)
{
    int depth = 0;
    while (mP < mEnd) {
        const char* p = mP;
        if (*p != '<') {
            mP = textEnd(p);
        } else if (startsWith(p, "</")) {
            // The reader either closes the element here or fails.
            if (depth > 0)
                --depth;
            mP = pastByte(p + 2, '>');
        } else if (startsWithNoCase(p, "<?xml")) {
            bool legacy = false;
            mP = declarationEnd(p + 5, legacy);
            if (depth == 0 && mUtf8AfterDeclaration) {
                mUtf8 = !legacy;
                mUtf8AfterDeclaration = false;
            }
        } else if (startsWith(p, "<!--")) {
            mP = pastText(p + 4, "-->");
        } else if (startsWith(p, "<![CDATA[")) {
            mP = pastText(p + 9, "]]>");
        } else if (p + 1 < mEnd && isNameStart(p[1])) {
            bool empty = false;
            mP = tagEnd(p + 2, empty);
            if (!empty && ++depth > limit)
                return false;
        } else {
            // Other "<!", "<?" and a '<' before no name: skipped to the first '>'.
            mP = pastByte(p + 1, '>');
        }
    }
    return true;
}

} // namespace

bool xmlNestingWithin(const char* text, int limit)
{
    const char* end = text + strlen(text);
    // The reader decides on UTF-8 from the text itself; both readings must
    // stay within the limit.
    return NestingScan(text, end, false).within(limit) && NestingScan(text, end, true).within(limit);
}

bool parseBoundedXml(TiXmlDocument& document, const std::string& text, int limit, const char* what)
{
    if (!xmlNestingWithin(text.c_str(), limit)) {
        KZ_LOG(2, "%s (%zu bytes) nests elements deeper than %d levels; refused unread", what, text.size(), limit);
        document.SetError(TiXmlBase::TIXML_ERROR_PARSING_ELEMENT, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    constexpr size_t kPadding = 8;   // longer than any UTF-8 sequence
    std::string padded(text.c_str());
    padded.append(kPadding, '\0');
    document.Parse(padded.c_str());
    return true;
}

bool loadBoundedXmlFile(TiXmlDocument& document, const std::string& path, int limit)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::string raw;
    char buffer[16 * 1024];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        raw.append(buffer, got);
    const bool readWhole = !ferror(file);
    fclose(file);
    if (!readWhole)
        return false;
    // Line ends as the reader's own file loading gives them: CR LF and a
    // lone CR both become LF.
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\r') {
            text += raw[i];
        } else {
            text += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
        }
    }
    return parseBoundedXml(document, text, limit, path.c_str()) && !document.Error();
}

} // namespace pavo_common
