#pragma once

#include <string>

#include "Var.h"

namespace pavo_upnp {

// How reading the arguments of a SOAP request went.
enum class SoapRead {
    kOk,
    kMalformed,          // not XML, too much markup, or no Body
    kNoActionElement,    // Body does not hold the action's element
    kUnknownArgument,    // an argument the action does not declare
    kIncomplete,         // a declared input missing or given twice
};

// Reads the input arguments of the named action from a SOAP request body,
// in document order, each typed as the action declares it; an argument
// element without text gives an empty string or 0. `printed` receives the
// document as parsed, for the log.
SoapRead readSoapArguments(const std::string& body, const std::string& actionName, const Vars& inputs,
                           Vars& arguments, std::string& printed);

} // namespace pavo_upnp
