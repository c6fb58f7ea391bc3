/*
 * Keeps a test's documents and hands them out as the catalogue, so whatever setDocuments last
 * stored is what a lookup finds.
 */
#include "MenuTestCatalogue.h"

#include "menus/gui_text.h"

#include <fstream>
#include <sstream>

namespace {

std::vector<menu_test::TestDocument> gDocuments;
std::vector<MENU_Document> gTable;

} // namespace

void menu_test::buildTexts()
{
    static const bool built = GUI_TEXT_Init() == 0;
    (void)built;
}

void menu_test::setDocuments(const std::vector<TestDocument>& documents)
{
    gDocuments = documents;
    gTable.clear();
    // The rows point into the strings of gDocuments, so they must be rebuilt whenever that vector
    // changes.
    for (const TestDocument& d : gDocuments)
        gTable.push_back({d.fileName.c_str(), d.text.c_str(), d.record});
}

std::string menu_test::dataDocument(const std::string& fileName)
{
    // A file that can't be opened gives an empty string.
    std::ifstream in(std::string(MENU_TEST_DATA) + "/" + fileName, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

extern "C" const MENU_Document* MENU_Catalogue(u32* count)
{
    *count = static_cast<u32>(gTable.size());
    return gTable.data();
}
