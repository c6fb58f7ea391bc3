#pragma once

#include <string>

class TiXmlDocument;

namespace pavo_common {

// The XML reader recurses once per level of nesting, so every XML text the
// box reads, from a peer or from a file, goes through these: a text nested
// deeper than `limit` is refused before the reader sees it.

// True when the XML reader, given this text, nests no element deeper than
// `limit` levels (empty elements not counted). The scan follows the reader's
// own way of stepping through text, attribute values, entities, comments,
// CDATA sections, declarations and other markup, so that no construct hides
// nesting from it; where the two could differ it counts more, never less.
bool xmlNestingWithin(const char* text, int limit);

// Parses the text up to its first zero byte. A text nested too deep is
// refused with a log line (`what` names it): false, and the document carries
// a parse error. True when the reader was given the text; its own errors are
// left in the document. The reader steps over a UTF-8 sequence by the length
// its first byte announces, even when the text ends inside it, and reads on
// from there: zero bytes after the end keep it within our own buffer.
bool parseBoundedXml(TiXmlDocument& document, const std::string& text, int limit, const char* what);

// Reads a whole file as the reader's own file loading does (line ends made
// LF) and parses it as above. True only for a document read without error.
bool loadBoundedXmlFile(TiXmlDocument& document, const std::string& path, int limit);

} // namespace pavo_common
