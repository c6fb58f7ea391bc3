#pragma once

#include <string>

namespace pavo_localui {

class XMPRCSProvider;
class XMPScreen;

// A new screen of the XMP setup for the name, with its own class; null for
// a name that has no screen (the provider then leaves it out).
XMPScreen* createXMPScreen(const std::string& name, XMPRCSProvider* provider);

} // namespace pavo_localui
