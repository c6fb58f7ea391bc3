#pragma once

// The SOAP side of tests that control a published device with curl: a
// text escaped for an XML element, elements found by local name, and an
// answer read into its out-arguments or its fault.

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "RawHttp.h"

namespace publish_test {

inline std::string xmlEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The first child element with this local name (any namespace prefix).
inline const TiXmlElement* child(const TiXmlNode* parent, const char* localName)
{
    for (const TiXmlElement* e = parent ? parent->FirstChildElement() : nullptr; e; e = e->NextSiblingElement()) {
        const std::string name = e->ValueStr();
        const size_t colon = name.find(':');
        if ((colon == std::string::npos ? name : name.substr(colon + 1)) == localName)
            return e;
    }
    return nullptr;
}

// An element's text; empty without element or text.
inline std::string text(const TiXmlElement* e)
{
    return e && e->GetText() ? e->GetText() : "";
}

// A SOAP answer: the out-arguments by name, or the fault's code.
struct SoapAnswer
{
    int status = 0;
    std::map<std::string, std::string> out;
    std::vector<std::string> order;   // out-argument names as they came
    int errorCode = -1;               // -1: not a fault
    std::string errorDescription;
    std::string body;

    std::string operator[](const std::string& name) const
    {
        auto it = out.find(name);
        return it == out.end() ? "<absent>" : it->second;
    }
};

inline SoapAnswer readSoap(const HttpMessage& message)
{
    SoapAnswer answer;
    answer.status = message.status;
    answer.body = message.body;
    TiXmlDocument document;
    document.Parse(message.body.c_str());
    const TiXmlElement* body = child(child(&document, "Envelope"), "Body");
    if (const TiXmlElement* fault = child(body, "Fault")) {
        const TiXmlElement* upnpError = child(child(fault, "detail"), "UPnPError");
        answer.errorCode = atoi(text(child(upnpError, "errorCode")).c_str());
        answer.errorDescription = text(child(upnpError, "errorDescription"));
        return answer;
    }
    const TiXmlElement* response = body ? body->FirstChildElement() : nullptr;
    for (const TiXmlElement* e = response ? response->FirstChildElement() : nullptr; e; e = e->NextSiblingElement()) {
        answer.out[e->ValueStr()] = text(e);
        answer.order.push_back(e->ValueStr());
    }
    return answer;
}

} // namespace publish_test
