#pragma once

#include <string>
#include <vector>

namespace pavo_localui {

class LocalUI;

// One cell of a client-information row, as the screen draws it.
struct ClientDisplayCell {
    std::string text;          // a string id when translate is set
    std::string leadingText;   // drawn in front of the looked-up text
    bool translate = false;
    bool heading = false;      // the label of a section heading
};
typedef std::vector<ClientDisplayCell> ClientDisplayRow;
// Rows of cells; every row built here holds a label and its value.
typedef std::vector<ClientDisplayRow> ClientDisplayInfo;

// What the client-information data objects share: the controller they read
// the box through and the table their screen draws.
//
// Threads: the local UI's thread.
class ClientInfo
{
public:
    explicit ClientInfo(LocalUI* localUI) : mLocalUI(localUI) {}   // borrowed: outlives us
    virtual ~ClientInfo() = default;

    // refresh asks for the values to be read again; the base has none to read.
    virtual ClientDisplayInfo& getInfo(bool /*refresh*/) { return mInfo; }

    size_t getRowSize() const { return mInfo.size(); }
    size_t getColSize() const { return mInfo.empty() ? 0 : mInfo.front().size(); }

protected:
    LocalUI* mLocalUI;
    ClientDisplayInfo mInfo;
};

} // namespace pavo_localui
