#pragma once

#include "kz/Vector.h"

#include <string>

// The pieces of a text between one delimiter character, in order, and itself
// the list of them: callers read size() and the pieces by index. Empty pieces
// are never kept, so doubled, leading and trailing delimiters yield nothing.
class StrTokens : public Tolvane::vector<std::string>
{
public:
    // With trimSpaces, white space (as the C locale has it) is cut from both
    // ends of each piece first, so a blank piece is dropped as well.
    StrTokens(const std::string& text, char delimiter, bool trimSpaces);
    ~StrTokens();

    // Whether a whole piece equals the text (case-sensitive).
    bool contains(const std::string& token) const;

    static std::string trimWhiteSpace(std::string token);
};
