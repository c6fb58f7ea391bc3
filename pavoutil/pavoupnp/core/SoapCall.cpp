/*
 * Turns the text of a SOAP request into typed arguments for one action. The body passes a markup
 * limit, is parsed, loses its namespace prefixes and is then searched for Body and the action
 * element. Each child of that element is checked against the declared inputs, and the first one
 * that does not fit ends the reading with its own result code.
 */
#include "SoapCall.h"

#include <tinyxml.h>

#include "UpnpProtocol.h"
#include "XmlNamespace.h"
#include "XmlText.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

SoapRead readSoapArguments(const std::string& body, const std::string& actionName, const Vars& inputs,
                           Vars& arguments, std::string& printed)
{
    arguments.clear();
    printed.clear();
    // Counted on the raw text, before the parser builds a tree from it.
    if (!markupWithinLimit(body, kMaxXmlMarkup)) {
        KZ_LOG(0, "malformed document - more than %u elements", kMaxXmlMarkup);
        return SoapRead::kMalformed;
    }
    TiXmlDocument document;
    // The reader keeps what it had read before an error: a request cut
    // short must not run on its first half.
    if (!parseReceivedXml(document, body, "SOAP request") || document.Error()) {
        KZ_LOG(0, "malformed document - %s", document.ErrorDesc());
        return SoapRead::kMalformed;
    }
    TiXmlElement* envelope = document.RootElement();
    // The lookups below use bare names, so an element written s:Body is found only once its prefix
    // is gone.
    stripXmlNamespace(envelope);
    printed = printDocument(document);

    TiXmlElement* soapBody = envelope ? envelope->FirstChildElement("Body") : nullptr;
    if (!soapBody) {
        KZ_LOG(0, "malformed document - %s", printed.c_str());
        return SoapRead::kMalformed;
    }
    TiXmlElement* call = soapBody->FirstChildElement(actionName.c_str());
    if (!call) {
        KZ_LOG(2, "did not get the action element %s, jump out now", actionName.c_str());
        return SoapRead::kNoActionElement;
    }
    for (TiXmlElement* argument = call->FirstChildElement(); argument;
         argument = argument->NextSiblingElement()) {
        const std::string& name = argument->ValueStr();
        if (!inputs.hasVar(name)) {
            KZ_LOG(2, "did not find the incoming var in our list of vars");
            return SoapRead::kUnknownArgument;
        }
        if (arguments.hasVar(name)) {
            // Counted twice it would stand in for a missing input, whose
            // lookup in the handler then fails.
            KZ_LOG(0, "Inputs to action [%s] were not complete, failing this action", actionName.c_str());
            return SoapRead::kIncomplete;
        }
        const Var& declared = inputs[name];
        const char* text = argument->GetText();
        // Arguments are added as they are read, so after a failure the list may hold a part of
        // them; use it only with kOk.
        arguments.push_back(Var(name, text ? text : "", declared.getType(), declared.isEvented()));
    }
    // Each name read is declared and none is repeated, so a smaller count means a missing input:
    // one argument against two declared gives kIncomplete.
    if (arguments.size() != inputs.size()) {
        KZ_LOG(0, "Inputs to action [%s] were not complete, failing this action", actionName.c_str());
        return SoapRead::kIncomplete;
    }
    return SoapRead::kOk;
}

} // namespace pavo_upnp
