#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pavo_localui {

// Puts values into a text from the string tables. Those texts are
// translations, edited outside this code base, so they are never handed to
// printf as a format: a stray "%n" or a missing argument there would read or
// write memory. Here "%s" and "%d" take the values in order (numbers come as
// decimal text), "%%" gives "%", and any other "%" stays as written. A slot
// without a value stays empty and values beyond the slots are dropped, both
// logged. The result is cut to at most maxBytes bytes, never inside a UTF-8
// character.
std::string fillText(const std::string& text, const std::vector<std::string>& values, size_t maxBytes);

// How many values fillText puts into the text.
size_t countTextSlots(const std::string& text);

} // namespace pavo_localui
