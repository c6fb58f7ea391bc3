/*
 * Splits a text in one left-to-right pass in the constructor and pushes the pieces that survive
 * onto the object itself, so the list is complete once construction ends.
 */
#include "pavocommon/StrTokens.h"

namespace {

const char* const kWhiteSpace = " \t\n\v\f\r";

} // namespace

StrTokens::StrTokens(const std::string& text, char delimiter, bool trimSpaces)
{
    std::string::size_type p = 0;
    while (p < text.size()) {
        std::string::size_type e = text.find(delimiter, p);
        if (e == std::string::npos)
            e = text.size();
        std::string token = text.substr(p, e - p);
        if (trimSpaces)
            token = trimWhiteSpace(token);
        if (!token.empty())
            push_back(token);
        // After the last piece e equals text.size(), so p lands beyond the end and the loop stops.
        p = e + 1;
    }
}

StrTokens::~StrTokens() {}

bool StrTokens::contains(const std::string& token) const
{
    for (const std::string& piece : *this)
        if (piece == token)
            return true;
    return false;
}

std::string StrTokens::trimWhiteSpace(std::string token)
{
    const std::string::size_type first = token.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos)
        return std::string();
    // A non-blank character exists by now, so the search cannot return npos.
    token.erase(token.find_last_not_of(kWhiteSpace) + 1);
    token.erase(0, first);
    return token;
}
