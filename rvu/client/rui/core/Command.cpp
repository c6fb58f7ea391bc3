#include "Command.h"

#include <cstdio>

namespace pavo_rui {

std::string Command::getAttribute(const std::string& key) const
{
    for (const Attribute& attribute : mAttributes) {
        if (attribute.first == key)
            return attribute.second;
    }
    return std::string();
}

void Command::setAttribute(const std::string& key, const std::string& value)
{
    for (Attribute& attribute : mAttributes) {
        if (attribute.first == key) {
            attribute.second = value;
            return;
        }
    }
    if (mAttributes.empty())
        mAttributes.reserve(32);   // a frame's attributes fit without regrowing
    mAttributes.emplace_back(key, value);
}

const Command::Attribute* Command::getAttributeAt(size_t index) const
{
    return index < mAttributes.size() ? &mAttributes[index] : nullptr;
}

long long Command::getToken() const
{
    const std::string text = getAttribute("commandToken");
    unsigned token = 0;
    if (text.empty() || sscanf(text.c_str(), "%u", &token) != 1)
        return -1;
    return token;
}

std::string Command::getTokenText() const
{
    const long long token = getToken();
    return token < 0 ? std::string() : std::to_string(token);
}

} // namespace pavo_rui
