// Fuzz entry for the command-frame scanner: any bytes are a complete frame,
// an incomplete one or a refused one; a frame is never complete in any
// shorter cut of the same bytes; what it yields is written back and read
// again to the same command.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Command.h"
#include "Parser.h"
#include "XMLTagParser.h"
#include "kz/Log.h"

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

bool sameCommand(const pavo_rui::Command* a, const pavo_rui::Command* b)
{
    if (a->getName() != b->getName() || a->getAttributeCount() != b->getAttributeCount())
        return false;
    for (size_t i = 0; i < a->getAttributeCount(); ++i) {
        if (*a->getAttributeAt(i) != *b->getAttributeAt(i))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (logging_set_file(nullptr), logging_set_level("all", -1) >= 0);
    (void)quiet;
    if (size > (1u << 22))
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    const int length = static_cast<int>(size);

    pavo_rui::XMLTagParser scanner;
    const int consumed = scanner.parse(bytes, length);
    check(consumed >= -1 && consumed <= length);
    Tolvane::SmartPtr<pavo_rui::Command> command = scanner.takeCommand();
    check(consumed > 0 || !command);

    if (consumed > 0) {
        // Split reads: every shorter cut of the frame is still incomplete.
        const int cuts[] = {consumed - 1, consumed / 2, 1};
        for (int cut : cuts) {
            pavo_rui::XMLTagParser partial;
            check(partial.parse(bytes, cut) == 0);
        }
    }

    int parsed = length;
    Tolvane::SmartPtr<pavo_rui::Command> viaParser = pavo_rui::Parser::parseCommandFrame(bytes, parsed);
    check(!command == !viaParser);
    check(viaParser ? parsed == consumed : parsed == length);
    if (!command)
        return 0;

    // A '<' dropped between '/' and '>' can leave "/>" inside a name or a
    // key; such a tag is read, but only values are ever written back.
    if (command->getName().find("/>") != std::string::npos)
        return 0;
    for (size_t i = 0; i < command->getAttributeCount(); ++i) {
        if (command->getAttributeAt(i)->first.find("/>") != std::string::npos)
            return 0;
    }
    const std::string text = pavo_rui::Parser::createCommandFrame(command);
    if (text.empty())
        return 0;   // a value that cannot be written as it is
    int again = static_cast<int>(text.size());
    Tolvane::SmartPtr<pavo_rui::Command> reread = pavo_rui::Parser::parseCommandFrame(text.data(), again);
    check(reread && again == static_cast<int>(text.size()));
    check(sameCommand(command, reread));
    return 0;
}
