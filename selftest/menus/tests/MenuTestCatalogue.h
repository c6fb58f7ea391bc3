#pragma once

// The documents a test opens: the test fills the table, the parser finds
// them through the catalogue as it finds the program's.

#include "menus/menu_doc.h"

#include <string>
#include <vector>

namespace menu_test {

struct TestDocument {
    std::string fileName;
    std::string text;
    MENU_Record* record = nullptr;
};

// The program's text list, built once per process (the library never
// reuses a list's slot).
void buildTexts();

void setDocuments(const std::vector<TestDocument>& documents);

// A document of the test's data folder, as its text.
std::string dataDocument(const std::string& fileName);

// The recording runtime (MenuTestRuntime.cpp): opens a document with an
// entry current at a stack depth, and clears the log of calls.
void runtimeOpen(const char* fileName, u32 current, u32 depth);
void runtimeClose();
u32 runtimeCurrent();
std::string& runtimeLog();

} // namespace menu_test
