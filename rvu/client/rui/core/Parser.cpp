/*
 * Converts between the bytes on a channel and commands or data frame headers, in both directions.
 * Command text is scanned by XMLTagParser and written by appendCommandFrame, which
 * createCommandFrame wraps and whose output commandFrameBytes measures. For a data frame, a
 * receiver first gets the header's size from readDataHeaderLength, then hands the NUL-terminated
 * line to parseDataFrame; createDataFrame writes that same line. Payloads are not handled here.
 */
#include "Parser.h"

#include <cstdio>
#include <cstring>

#include "XMLTagParser.h"
#include "kz/Log.h"
#include "pavocommon/PavoUtil.h"

KZ_LOG_MODULE()

namespace pavo_rui {

Tolvane::SmartPtr<Command> Parser::parseCommandFrame(const char* bytes, int& length)
{
    if (length <= 0 || !bytes) {
        KZ_LOG(6, "Nothing to read");
        return nullptr;
    }
    // The scanner lives for one call only, so after an incomplete frame the caller must pass the
    // bytes again from their start, together with the new ones.
    XMLTagParser scanner;
    const int consumed = scanner.parse(bytes, length);
    if (consumed < 0) {
        KZ_LOG(2, "command frame refused: a name, key or value passes %zu bytes",
               XMLTagParser::kMaxTokenBytes);
        return nullptr;
    }
    Tolvane::SmartPtr<Command> command = scanner.takeCommand();
    if (!command) {
        KZ_LOG(6, "Couldn't parse tag name %d %d", consumed, length);
        return nullptr;
    }
    // Set on success only: the caller finds the bytes behind this frame at this offset.
    length = consumed;
    return command;
}

std::string Parser::createCommandFrame(const Command* command)
{
    std::string frame;
    appendCommandFrame(command, frame);
    return frame;
}

bool Parser::appendCommandFrame(const Command* command, std::string& out)
{
    if (!command)
        return false;
    const size_t count = command->getAttributeCount();
    // The format has no escapes: such a value would end the value, be
    // dropped or end the tag on the other side.
    for (size_t i = 0; i < count; ++i) {
        const Command::Attribute* attribute = command->getAttributeAt(i);
        const size_t bad = attribute->second.find_first_of("\"<>");
        if (bad != std::string::npos) {
            KZ_LOG(2, "%s: value of %s holds '%c' at %zu, frame not written", command->getName().c_str(),
                   attribute->first.c_str(), attribute->second[bad], bad);
            return false;
        }
    }
    // Every value has been checked by now, so a refusal leaves the output untouched. The 40 bytes
    // per item are only an estimate; longer text makes the string grow.
    out.reserve(out.size() + 40 * (count + 1));
    out += '<';
    out += command->getName();
    for (size_t i = 0; i < count; ++i) {
        const Command::Attribute* attribute = command->getAttributeAt(i);
        out += ' ';
        out += attribute->first;
        out += "=\"";
        out += attribute->second;
        out += '"';
    }
    out += " />";
    return true;
}

size_t Parser::commandFrameBytes(const Command* command)
{
    if (!command)
        return 0;
    // '<', the name, " />"; and for each attribute a blank, the key, '=' and
    // the value in quotes.
    size_t bytes = command->getName().size() + 4;
    for (size_t i = 0; i < command->getAttributeCount(); ++i) {
        const Command::Attribute* attribute = command->getAttributeAt(i);
        bytes += attribute->first.size() + attribute->second.size() + 4;
    }
    // A command A with the one attribute k="v" gives 1 + 4 and then 1 + 1 + 4, so 11 bytes. Values
    // are not checked here: a command that appendCommandFrame refuses still gets a length.
    return bytes;
}

DataFrame Parser::parseDataFrame(const uint8_t* headerText)
{
    DataFrame frame;
    if (!headerText) {
        KZ_LOG(2, "buffer is NULL");
        return frame;
    }
    const char* text = reinterpret_cast<const char*>(headerText);
    // The four digits of the header length.
    const char* field = strchr(text, ' ');
    if (!field)
        return frame;
    ++field;
    const char* end = strchr(field, ' ');
    if (!end) {
        // The line may end after the name, or below after the token: what was read is kept, and
        // the later fields stay as DataFrame sets them.
        frame.name.assign(field, strcspn(field, "\r\n"));
        return frame;
    }
    frame.name.assign(field, end - field);
    field = end + 1;
    end = strchr(field, ' ');
    if (!end) {
        pavo_util::fromString(frame.token, std::string(field, strcspn(field, "\r\n")));
        return frame;
    }
    pavo_util::fromString(frame.token, std::string(field, end - field));
    field = end + 1;
    pavo_util::fromString(frame.length, std::string(field, strcspn(field, "\r\n")));
    return frame;
}

std::string Parser::createDataFrame(const DataFrame* frame)
{
    if (!frame)
        return std::string();
    // Unsigned, as they are read back: a length past 2^31 written as a
    // signed number would make a header that no receiver can read.
    char numbers[32];
    // Two numbers of up to ten digits, two blanks, CR LF and the NUL need 25 bytes, so the buffer
    // holds them.
    const int digits = snprintf(numbers, sizeof(numbers), " %u %u\r\n", frame->token, frame->length);
    char size[16];
    // The length counts itself and its blank, the 5 here. Name "Hello", token 1 and length 2 give
    // 5 + 5 + 6, so the line starts with "0016 ".
    snprintf(size, sizeof(size), "%04d ", static_cast<int>(5 + frame->name.size() + digits));
    std::string line;
    line.reserve(5 + frame->name.size() + digits);
    line += size;
    line += frame->name;
    line.append(numbers, digits);
    return line;
}

int Parser::readDataHeaderLength(const char digits[4])
{
    unsigned length = 0;
    // The four bytes carry no NUL of their own, so the string is built with an explicit count.
    if (!pavo_util::fromString(length, std::string(digits, 4)))
        return -1;
    // Lengths 9 to 63 pass and 64 gives -1. Even at 63 the zero-filled area keeps a NUL, where the
    // searches in parseDataFrame stop.
    if (length < static_cast<unsigned>(kMinDataHeaderBytes) || length > static_cast<unsigned>(kMaxDataHeaderBytes))
        return -1;
    return static_cast<int>(length);
}

} // namespace pavo_rui
