/*
 * Defines the shared subtitle-language table, empty at start, and its lock.
 */
#include "SubtitleHandler.h"

namespace pavo_cc {

std::map<std::string, int> subtitleHandler::subtitleLanguageTypePair;
Tolvane::Mutex subtitleHandler::subtitleMutex;

} // namespace pavo_cc
