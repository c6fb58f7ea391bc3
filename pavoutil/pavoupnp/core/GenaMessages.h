#pragma once

#include <cstdint>
#include <string>

#include "kz/URI.h"
#include "kz/Vector.h"

namespace pavo_upnp {

class Vars;

// Seconds granted for a TIMEOUT value: the part after the first '-'
// ("Second-1800"), "infinite" as 3600, else its leading decimal number held
// within 5 and 3600; an empty value gives 1800.
unsigned int subscriptionSeconds(const std::string& timeout);

// The event key of a SEQ value: its leading decimal number, or 0 when it has
// none or the number passes 32 bits.
uint32_t eventKey(const std::string& seq);

// The URLs of a CALLBACK value: the whole text when it holds no '<', else
// up to three bracketed URLs. False when one of them is not a URI.
bool parseCallbackUrls(const std::string& callback, Tolvane::vector<Tolvane::URI>& urls);

// A new subscription id: "uuid:" and 128 bits from the system's random source.
std::string generateSid();

// The body of an event: one property per evented variable, all of them or
// only the changed ones, in table order.
std::string buildPropertySet(const Vars& vars, bool changedOnly);

// LastChange after entering one variable of one instance: the document is
// created when `current` is empty; an existing entry of that variable in
// that instance gets the new value.
std::string addToLastChangeText(const std::string& current, unsigned int instance,
                                const std::string& name, const std::string& value);

} // namespace pavo_upnp
