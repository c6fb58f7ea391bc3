/*
 * Translates between the text of event messages and the values the event code works with. One half
 * reads header values by hand and within limits: the time-out, the sequence number and the
 * callback list. The other half builds the XML of an event body and of the LastChange document
 * through TinyXML, and also makes new subscription ids. The functions share no state, so each call
 * depends on its arguments alone, apart from the random ids.
 */
#include "GenaMessages.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include <tinyxml.h>

#include "UpnpProtocol.h"
#include "Var.h"
#include "XmlText.h"
#include "kz/Log.h"
#include "pavocommon/PavoUtil.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

// "Second-2" yields 2 and is raised to 5. A value without leading digits, such as "Second-x",
// leaves the number at 0 and is raised to 5 as well.
unsigned int subscriptionSeconds(const std::string& timeout)
{
    if (timeout.empty())
        return kDefaultSubscriptionSeconds;
    const size_t dash = timeout.find('-');
    const std::string value = dash == std::string::npos ? timeout : timeout.substr(dash + 1);
    if (strcasecmp(value.c_str(), "infinite") == 0)
        return kMaxSubscriptionSeconds;
    unsigned long seconds = 0;
    // "Second-99999" stops at 9999, which is already past the limit, and the check below the loop
    // turns it into 3600.
    for (char c : value) {
        if (c < '0' || c > '9')
            break;
        seconds = seconds * 10 + static_cast<unsigned long>(c - '0');
        if (seconds > kMaxSubscriptionSeconds)
            break;   // no overflow on a long run of digits
    }
    if (seconds < kMinSubscriptionSeconds)
        return kMinSubscriptionSeconds;
    if (seconds > kMaxSubscriptionSeconds)
        return kMaxSubscriptionSeconds;
    return static_cast<unsigned int>(seconds);
}

uint32_t eventKey(const std::string& seq)
{
    // Read by hand: strtoul takes a sign and wraps a larger number, and a
    // wrapped key could pass an event off as the next in sequence.
    uint64_t key = 0;
    // "12abc" gives 12 and "4294967296" gives 0. The key is at most UINT32_MAX before each step,
    // so ten times that plus a digit still fits in 64 bits.
    for (char c : seq) {
        if (c < '0' || c > '9')
            break;
        key = key * 10 + static_cast<uint64_t>(c - '0');
        if (key > UINT32_MAX)
            return 0;
    }
    return static_cast<uint32_t>(key);
}

bool parseCallbackUrls(const std::string& callback, Tolvane::vector<Tolvane::URI>& urls)
{
    // Old entries go first. After a false return the list may still hold URLs read before the bad
    // one, so its content counts only on true.
    urls.clear();
    if (callback.find('<') == std::string::npos) {
        const Tolvane::URI url(callback);
        if (!url.isValid())
            return false;
        urls.push_back(url);
        return true;
    }
    std::string rest = callback;
    // Entries past kMaxCallbackUrls are dropped unread. A last entry without '>' runs to the end
    // of the text and ends the loop.
    while (!rest.empty() && urls.size() < kMaxCallbackUrls && rest.find('<') != std::string::npos) {
        const size_t close = rest.find('>');
        const std::string text = close == std::string::npos ? rest.substr(1) : rest.substr(1, close - 1);
        const Tolvane::URI url(text);
        if (!url.isValid())
            return false;
        urls.push_back(url);
        rest = close == std::string::npos ? std::string() : rest.substr(close + 1);
    }
    return !urls.empty();
}

std::string generateSid()
{
    return "uuid:" + pavo_util::generateUUID();
}

std::string buildPropertySet(const Vars& vars, bool changedOnly)
{
    TiXmlDocument document;
    // LinkEndChild hands an element over to its parent, so the document frees the whole tree when
    // it goes out of scope.
    document.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
    TiXmlElement* set = new TiXmlElement("e:propertyset");
    set->SetAttribute("xmlns:e", kEventNamespace);
    document.LinkEndChild(set);
    // The changed marks are only read here, as the table is const. If no variable qualifies, the
    // result is a property set without properties.
    for (unsigned int i = 0; i < vars.size(); ++i) {
        const Var& var = vars[i];
        if (!var.isEvented() || (changedOnly && !var.hasChanged()))
            continue;
        TiXmlElement* property = new TiXmlElement("e:property");
        addTextElement(property, var.getName().c_str(), var.getVal());
        set->LinkEndChild(property);
    }
    return printDocument(document);
}

std::string addToLastChangeText(const std::string& current, unsigned int instance,
                                const std::string& name, const std::string& value)
{
    std::string text = current;
    if (text.empty()) {
        TiXmlDocument fresh;
        fresh.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
        TiXmlElement* event = new TiXmlElement("Event");
        event->SetAttribute("xmlns", kLastChangeNamespace);
        fresh.LinkEndChild(event);
        text = printDocument(fresh);
    }
    // A document created above was printed first and is parsed again here, so new and existing
    // texts take the same path.
    TiXmlDocument document;
    parseReceivedXml(document, text);
    TiXmlElement* event = document.FirstChildElement("Event");
    if (!event) {
        KZ_LOG(2, "LastChange holds no Event element; left as it was");
        return current;
    }
    char instanceText[16];
    snprintf(instanceText, sizeof(instanceText), "%u", instance);
    if (!event->FirstChildElement("InstanceID")) {
        TiXmlElement* id = new TiXmlElement("InstanceID");
        id->SetAttribute("val", instanceText);
        TiXmlElement* entry = new TiXmlElement(name.c_str());
        entry->SetAttribute("val", value.c_str());
        id->LinkEndChild(entry);
        event->LinkEndChild(id);
    } else {
        for (TiXmlElement* id = event->FirstChildElement("InstanceID"); id;
             id = id->NextSiblingElement("InstanceID")) {
            const char* val = id->Attribute("val");
            if (!val || std::string(val) != instanceText)
                continue;
            // An existing entry is overwritten, not repeated: entering Volume 10 and then 12
            // leaves one Volume element with 12.
            TiXmlElement* entry = id->FirstChildElement(name.c_str());
            if (!entry) {
                entry = new TiXmlElement(name.c_str());
                id->LinkEndChild(entry);
            }
            entry->SetAttribute("val", value.c_str());
        }
    }
    return printDocument(document);
}

} // namespace pavo_upnp
