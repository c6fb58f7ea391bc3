// Reading SOAP requests and writing responses and faults.

#include <gtest/gtest.h>

#include <string>

#include <tinyxml.h>

#include "SOAPManager.h"
#include "SoapCall.h"
#include "PublishedTree.h"
#include "XmlNamespace.h"

using namespace pavo_upnp;

namespace {

// Wraps a call element in a complete envelope with the usual "s:" prefix. The call is pasted in as
// it stands, so any escaping is up to the caller.
std::string envelope(const std::string& call)
{
    return "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
           call + "</s:Body></s:Envelope>";
}

std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Play is a valid action of the same service, which lets the tests below use it both as the wrong
// action for a "Set" read and as an ordinary request for the namespace tests.
std::string play(const std::string& arguments)
{
    return envelope("<u:Play xmlns:u=\"urn:pavo-test:service:Main:2\">" + arguments + "</u:Play>");
}

TEST(SoapCall, ReadsTheArgumentsOfTheAction)
{
    publish_test::TestRoot root;
    // The action belongs to the tree, so "root" has to stay alive as long as "set" is used.
    const Action* set = root.mainService()->getActions()["Set"];
    struct Case {
        const char* name;
        std::string body;
        SoapRead result;
    };
    // Only the opening tag is kept here, so each case must close u:Set itself.
    const std::string setCall = "<u:Set xmlns:u=\"urn:pavo-test:service:Main:2\">";
    auto label = [&](const std::string& text) {
        return envelope(setCall + "<Count>1</Count><Label>" + text + "</Label></u:Set>");
    };
    // "One given twice" has two elements for two expected arguments, but Label is absent, so
    // comparing counts alone would not find it. The three markup cases write '<' 1100 times in
    // different spellings and are refused, while 100 times is accepted, so the limit lies between.
    // "Other references" must not count towards it: &#61; and &#x3d; are '=', &#600; merely starts
    // like &#60;, and &amp;lt; is the plain text "&lt;".
    const Case cases[] = {
        {"both", envelope(setCall + "<Count>0x10</Count><Label>a &amp; b</Label></u:Set>"), SoapRead::kOk},
        {"reversed order", envelope(setCall + "<Label>x</Label><Count>7</Count></u:Set>"), SoapRead::kOk},
        {"unknown argument", envelope(setCall + "<Count>1</Count><Label>x</Label><Speed>1</Speed></u:Set>"),
         SoapRead::kUnknownArgument},
        {"missing argument", envelope(setCall + "<Count>1</Count></u:Set>"), SoapRead::kIncomplete},
        {"one given twice", envelope(setCall + "<Count>1</Count><Count>2</Count></u:Set>"), SoapRead::kIncomplete},
        {"other action", play("<Speed>1</Speed>"), SoapRead::kNoActionElement},
        {"no body", "<s:Envelope xmlns:s=\"x\"><s:Head/></s:Envelope>", SoapRead::kMalformed},
        {"not xml", "Set me", SoapRead::kMalformed},
        {"empty", "", SoapRead::kMalformed},
        {"deep", std::string(100000, '<'), SoapRead::kMalformed},
        {"unclosed envelope",
         "<s:Envelope xmlns:s=\"x\"><s:Body>" + setCall + "<Count>1</Count><Label>x</Label></u:Set></s:Body>",
         SoapRead::kMalformed},
        // Markup inside a value counts however it is written.
        {"markup as &lt;", label(repeat("&lt;a/>", 1100)), SoapRead::kMalformed},
        {"markup as &#60;", label(repeat("&#060;a/>", 1100)), SoapRead::kMalformed},
        {"markup as &#x3C;", label(repeat("&#x3c;a/>", 1100)), SoapRead::kMalformed},
        {"a little escaped markup", label(repeat("&lt;a/>", 100)), SoapRead::kOk},
        {"other references", label(repeat("&#61;&#x3d;&gt;&amp;lt;&#600;", 1100)), SoapRead::kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both outputs are new for each case, so arguments read by an earlier one cannot affect
        // the result.
        Vars arguments;
        std::string printed;
        EXPECT_EQ(c.result, readSoapArguments(c.body, "Set", set->getInputParams(), arguments, printed));
    }

    // The loop checks only result codes, so the first case is read again here to look at the
    // values. The ASSERTs stop the test before arguments are looked up that were not read.
    Vars arguments;
    std::string printed;
    ASSERT_EQ(SoapRead::kOk, readSoapArguments(cases[0].body, "Set", set->getInputParams(), arguments, printed));
    ASSERT_EQ(2u, arguments.size());
    EXPECT_EQ(16u, static_cast<unsigned int>(arguments["Count"]));   // numbers in any base
    EXPECT_EQ("a & b", static_cast<const std::string&>(arguments["Label"]));
    EXPECT_FALSE(arguments["Count"].isOutVar());
    // The printed copy shows the envelope without its "s:" prefix, so it is made after the
    // namespaces have been stripped.
    EXPECT_NE(std::string::npos, printed.find("<Envelope"));
}

TEST(SoapCall, EmptyArgumentsReadAsEmptyOrZero)
{
    publish_test::TestRoot root;
    const Action* set = root.mainService()->getActions()["Set"];
    Vars arguments;
    std::string printed;
    // The namespace "t" is not the service type and the read still succeeds: the reader is given
    // only the action name and its parameters, not the type. Both ways of writing an empty
    // element, <Count/> and <Label></Label>, count as given, so the call is complete.
    ASSERT_EQ(SoapRead::kOk,
              readSoapArguments(envelope("<u:Set xmlns:u=\"t\"><Count/><Label></Label></u:Set>"), "Set",
                                set->getInputParams(), arguments, printed));
    EXPECT_EQ(0u, static_cast<unsigned int>(arguments["Count"]));
    EXPECT_EQ("", static_cast<const std::string&>(arguments["Label"]));
}

TEST(XmlNamespace, UsualRequestComesOutBare)
{
    TiXmlDocument document;
    // The request uses three kinds of prefix: "s:" on the envelope and body, "u:" on the call, and
    // an undeclared "x:" on an argument. Only the first two are removed.
    document.Parse(play("<Speed>1</Speed><x:Odd>2</x:Odd>").c_str());
    stripXmlNamespace(document.RootElement());
    TiXmlElement* envelopeElement = document.RootElement();
    EXPECT_EQ("Envelope", envelopeElement->ValueStr());
    TiXmlElement* body = envelopeElement->FirstChildElement();
    ASSERT_NE(nullptr, body);
    EXPECT_EQ("Body", body->ValueStr());
    TiXmlElement* call = body->FirstChildElement();
    ASSERT_NE(nullptr, call);
    EXPECT_EQ("Play", call->ValueStr());
    // The declaration loses its prefix along with the element: xmlns:u becomes plain xmlns, so the
    // service type can still be read from the call.
    EXPECT_STREQ("urn:pavo-test:service:Main:2", call->Attribute("xmlns"));
    // Arguments keep their names: no "u:" there, and "x:" is nobody's.
    EXPECT_EQ("Speed", call->FirstChildElement()->ValueStr());
    EXPECT_EQ("x:Odd", call->FirstChildElement()->NextSiblingElement()->ValueStr());
}

TEST(XmlNamespace, ManySiblingsAreWalkedWithoutRecursion)
{
    std::string text = "<a:r xmlns:a=\"n\">";
    // With 200000 siblings, a walk that called itself for each next sibling would need as many
    // stack frames and could run out of stack.
    for (int i = 0; i < 200000; ++i)
        text += "<a:e/>";
    text += "</a:r>";
    TiXmlDocument document;
    document.Parse(text.c_str());
    stripXmlNamespace(document.RootElement());
    int bare = 0;
    // The comparison adds 1 for each element whose prefix is gone, so a single missed sibling
    // makes the total fall short of 200000.
    for (TiXmlElement* e = document.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement())
        bare += e->ValueStr() == "e";
    EXPECT_EQ(200000, bare);
}

TEST(SoapManager, ResponseHoldsExactlyTheOutputsInOrder)
{
    publish_test::TestRoot root;
    const Action* play = root.mainService()->getActions()["Play"];
    Vars arguments;
    // Speed is an input of the call and sits first in the list, but it must not show up in the
    // response.
    arguments.push_back(Var("Speed", "2", kVarI4, false));
    // The outputs are appended in the order the action declares them, Tag and then Count, and the
    // response has to keep that order.
    for (unsigned int i = 0; i < play->getOutputParams().size(); ++i)
        arguments.push_back(play->getOutputParams()[i]);
    // These casts give references into the list, so the assignments change the stored arguments.
    // The '<' in the value shows that text is escaped when written: "a<b" comes out as "a&lt;b".
    static_cast<std::string&>(arguments["Tag"]) = "a<b";
    static_cast<unsigned int&>(arguments["Count"]) = 4;
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
              "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
              "    <s:Body>\n"
              "        <u:PlayResponse xmlns:u=\"urn:pavo-test:service:Main:2\">\n"
              "            <Tag>a&lt;b</Tag>\n"
              "            <Count>4</Count>\n"
              "        </u:PlayResponse>\n"
              "    </s:Body>\n"
              "</s:Envelope>\n",
              SOAPManager::genSOAPResponse("urn:pavo-test:service:Main:2", "Play", arguments));
}

TEST(SoapManager, FaultCarriesCodeAndDescription)
{
    // The whole document is compared, indentation and final newline included, so any change to the
    // layout shows up here. The code passed in appears only in errorCode; faultcode and
    // faultstring are the fixed SOAP part around it.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
              "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
              "    <s:Body>\n"
              "        <s:Fault>\n"
              "            <faultcode>s:Client</faultcode>\n"
              "            <faultstring>UPnPError</faultstring>\n"
              "            <detail>\n"
              "                <UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">\n"
              "                    <errorCode>718</errorCode>\n"
              "                    <errorDescription>Invalid InstanceID</errorDescription>\n"
              "                </UPnPError>\n"
              "            </detail>\n"
              "        </s:Fault>\n"
              "    </s:Body>\n"
              "</s:Envelope>\n",
              SOAPManager::genSOAPError(718, "Invalid InstanceID"));
}

} // namespace
