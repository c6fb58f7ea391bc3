/*
 * Keeps a command's attributes in a vector, in the order they were first set, and finds them by a
 * linear scan while they are few and through a hash index once there are 16. Reads, writes and the
 * token getters all go through find().
 */
#include "Command.h"

#include <cstdio>

namespace pavo_rui {

size_t Command::find(const std::string& key) const
{
    // A filled index holds every key, so a miss here is final.
    if (!mIndex.empty()) {
        const auto it = mIndex.find(key);
        return it == mIndex.end() ? std::string::npos : it->second;
    }
    for (size_t i = 0; i < mAttributes.size(); ++i) {
        if (mAttributes[i].first == key)
            return i;
    }
    return std::string::npos;
}

std::string Command::getAttribute(const std::string& key) const
{
    const size_t at = find(key);
    return at == std::string::npos ? std::string() : mAttributes[at].second;
}

void Command::setAttribute(const std::string& key, const std::string& value)
{
    const size_t at = find(key);
    if (at != std::string::npos) {
        mAttributes[at].second = value;
        return;
    }
    if (mAttributes.empty())
        mAttributes.reserve(8);   // one allocation for a usual command's attributes
    mAttributes.emplace_back(key, value);
    // The 16th attribute builds the index from all 16; later ones are added singly. Stored
    // positions stay right because attributes are never removed or moved.
    if (!mIndex.empty()) {
        mIndex.emplace(key, mAttributes.size() - 1);
    } else if (mAttributes.size() == kIndexFrom) {
        for (size_t i = 0; i < mAttributes.size(); ++i)
            mIndex.emplace(mAttributes[i].first, i);
    }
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
    // The wider return type keeps 4294967295 distinct from the -1 for no token.
    return token;
}

std::string Command::getTokenText() const
{
    const long long token = getToken();
    return token < 0 ? std::string() : std::to_string(token);
}

} // namespace pavo_rui
