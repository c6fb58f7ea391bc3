// The self test's XML reader beside TinyXML on the same large menu document:
// each loads the file and reads every entry's English text, and the time of
// one read through is printed for both with their ratio:
//   cmake --build build/bench --target bist_xml_bench && build/bench/bin/bist_xml_bench [entries] [rounds]

#include "library/xml.h"

#include <tinyxml.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Generates a menu document, writes it to a temporary folder and reads it with both parsers. Each
// reader opens the file afresh and returns the number of characters of English entry text it
// found. The two counts must agree and be above zero before the timing starts, so the ratio
// compares equal work. The timed figure is the mean over all rounds, not the best one.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Entry i contributes "Line " plus its digits to the count: the default 3000 entries give 15000 +
// 10890 = 25890 characters. The title's English text lies outside the entries and is not counted.
std::string menuDocument(unsigned entries)
{
    std::string text = "<menu><number>B00-0</number><title><eng>Bench</eng><esp>Banco</esp></title>\n";
    for (unsigned i = 0; i < entries; ++i) {
        text += "<entry><id>e" + std::to_string(i) + "</id><selectable>true</selectable><onLoad><text><eng>Line " +
                std::to_string(i) + "</eng><esp>Linea</esp></text><result><default>value(HD)</default></result>"
                "</onLoad><onExec><action>exec(onExecLine)</action></onExec></entry>\n";
    }
    return text + "</menu>\n";
}

// The reader walks the entries from sibling to sibling.
size_t readWithXml(const char* folder, const char* file)
{
    XML_Doc* doc = nullptr;
    if (XML_Open(folder, file, &doc) != 0)
        return 0;
    size_t characters = 0;
    char tag[XML_TAG_TEXT_SIZE];
    char text[80];
    u32 status = XML_MoveToChild(doc, "entry", 0);
    while (status == 0) {
        // The text element lies under onLoad, yet it is asked for from the entry itself. The move
        // back up belongs only to a successful move down, so that the sibling step starts from the
        // entry again.
        if (XML_MoveToChild(doc, "text", 0) == 0) {
            if (XML_GetTagDataStr(doc, "eng", 0, text, sizeof(text)) == 0)
                characters += std::strlen(text);
            XML_MoveToParent(doc);
        }
        // Ends on a nonzero status when no sibling follows, or below when the sibling is not an
        // entry; the tag comes back with its angle brackets.
        status = XML_MoveToNextSibling(doc, tag);
        if (status == 0 && std::strcmp(tag, "<entry>") != 0)
            break;
    }
    XML_Close(doc);
    return characters;
}

size_t readWithTinyXml(const std::string& path)
{
    // Loading and parsing happen inside the call, so they are timed here just as opening is for
    // the other reader.
    TiXmlDocument doc(path.c_str());
    if (!doc.LoadFile())
        return 0;
    size_t characters = 0;
    const TiXmlElement* menu = doc.RootElement();
    for (const TiXmlElement* e = menu->FirstChildElement("entry"); e; e = e->NextSiblingElement("entry")) {
        // Each level may be absent, so a null is passed down the chain and such an entry adds
        // nothing.
        const TiXmlElement* onLoad = e->FirstChildElement("onLoad");
        const TiXmlElement* text = onLoad ? onLoad->FirstChildElement("text") : nullptr;
        const TiXmlElement* eng = text ? text->FirstChildElement("eng") : nullptr;
        if (eng && eng->GetText())
            characters += std::strlen(eng->GetText());
    }
    return characters;
}

} // namespace

int main(int argc, char** argv)
{
    const unsigned entries = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 3000;
    const unsigned rounds = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 50;
    char folder[] = "/tmp/bist-xml-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string path = std::string(folder) + "/GUI_MNU_Bench.xml";
    const std::string text = menuDocument(entries);
    // The temporary stream closes at the end of this statement, so the whole text is in the file
    // before either reader opens it.
    std::ofstream(path, std::ios::binary) << text;

    // These untimed reads also bring the file into the system's cache ahead of both loops.
    const size_t ours = readWithXml(folder, "GUI_MNU_Bench.xml");
    const size_t theirs = readWithTinyXml(path);
    if (ours == 0 || ours != theirs) {
        std::fprintf(stderr, "the readers disagree: %zu and %zu characters\n", ours, theirs);
        return 1;
    }
    Clock::time_point start = Clock::now();
    for (unsigned i = 0; i < rounds; ++i)
        readWithXml(folder, "GUI_MNU_Bench.xml");
    const double xml = secondsSince(start) / rounds;
    start = Clock::now();
    for (unsigned i = 0; i < rounds; ++i)
        readWithTinyXml(path);
    const double tiny = secondsSince(start) / rounds;

    std::printf("document: %u entries, %zu bytes\n", entries, text.size());
    std::printf("XML reader: %.3f ms per read\n", xml * 1000);
    std::printf("TinyXML:    %.3f ms per read\n", tiny * 1000);
    std::printf("ratio (XML reader / TinyXML): %.2f\n", xml / tiny);
    // The file goes first because rmdir removes only an empty folder.
    unlink(path.c_str());
    rmdir(folder);
    return 0;
}
