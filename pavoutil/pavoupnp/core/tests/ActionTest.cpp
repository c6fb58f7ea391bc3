/*
 * Checks how an action ties its arguments to a service's state variables and calls a handler with
 * them. Each test starts from a TableService, whose variable table resolves the
 * "argument:variable" specs and whose two data handlers record what they were given. Arguments are
 * declared first, then a signature can be compared with them, then a call reads its inputs from a
 * list of variables and writes its outputs back into that same list. The remaining tests cover the
 * XML form of an action, construction from a ready argument list, and lookup by name.
 */
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <memory>

#include "Action.h"
#include "ActionT.h"
#include "IService.h"

using namespace pavo_upnp;

namespace {

// A service with a state table and handlers, without the HTTP side.
class TableService : public IService
{
public:
    // The types and start values matter to the tests: specs are resolved against these names,
    // checkTypes compares against these types, and the start values differ from what getState
    // writes, so a result cannot be mistaken for a default.
    TableService()
    {
        mVars.push_back(Var("A_ARG_TYPE_InstanceID", "0", kVarUi4, false));
        mVars.push_back(Var("TransportState", "STOPPED", kVarString, true));
        mVars.push_back(Var("Volume", "-3", kVarI2, true));
        mVars.push_back(Var("Mute", "0", kVarBoolean, true));
        mVars.push_back(Var("CurrentURI", "", kVarString, false));
    }

    // Takes its input by value and its outputs by reference, the shape ActionT4 is instantiated
    // with below. The values set here are the ones the test expects back as text.
    UPnPReturn getState(unsigned int instance, std::string& state, int& volume, bool& mute)
    {
        seenInstance = instance;
        state = "PLAYING";
        volume = 12;
        mute = true;
        return UPnPReturn();
    }
    // Fails on purpose after recording its inputs, so a test can see both that the handler ran and
    // that its error reached the caller.
    UPnPReturn setUri(unsigned int instance, std::string uri)
    {
        seenInstance = instance;
        seenUri = uri;
        return UPnPReturn(1, "Invalid InstanceID", 718);
    }
    UPnPReturn ping() { ++pings; return UPnPReturn(); }

    unsigned int getServiceMajorSpec() const override { return 1; }
    unsigned int getServiceMinorSpec() const override { return 0; }
    std::string getXmlns() const override { return ""; }
    std::string getConfigId() const override { return ""; }
    // The ID and the URLs are returned by reference, so they need members that live as long as the
    // service; the string getters above return by value and need none.
    const std::string& getServiceID() const override { return mEmpty; }
    const TypeID* getTypeID() const override { return nullptr; }
    std::string getServiceTypeIDString() const override { return ""; }
    const Tolvane::URI& getControlURL() const override { return mUri; }
    const Tolvane::URI& getEventURL() const override { return mUri; }
    const Tolvane::URI& getSCPDURL() const override { return mUri; }
    TiXmlElement* getXML() const override { return nullptr; }
    Vars& getVars() override { return mVars; }
    Actions& getActions() override { return mActions; }
    IDevice* getParentDev() override { return nullptr; }
    IDevice* getRootDev() override { return nullptr; }
    void updateServiceParam(std::string, std::string, bool) override {}

    unsigned int seenInstance = 0;
    std::string seenUri;
    int pings = 0;

private:
    Vars mVars;
    Actions mActions;
    std::string mEmpty;
    Tolvane::URI mUri;
};

// Flattens a list to one string, such as "Vol<Volume>out ", so that a single comparison covers
// names, related variables, directions and order.
std::string names(const Vars& vars)
{
    std::string text;
    for (unsigned int i = 0; i < vars.size(); ++i)
        text += vars[i].getName() + "<" + vars[i].getRelatedStateVar() + ">" + vars[i].getParamType() + " ";
    return text;
}

TEST(Action, SpecsDeclareArgumentsInOrder)
{
    TableService service;
    struct Case {
        const char* in;
        const char* out;
        const char* all;
    };
    // A blank after the last entry changes nothing, and inputs come before outputs: the fourth
    // case gives InstanceID, URI, then State. Empty specs declare no arguments.
    const Case cases[] = {
        {"InstanceID:A_ARG_TYPE_InstanceID", "", "InstanceID<A_ARG_TYPE_InstanceID>in "},
        {"InstanceID:A_ARG_TYPE_InstanceID ", "", "InstanceID<A_ARG_TYPE_InstanceID>in "},
        {"", "State:TransportState Vol:Volume ", "State<TransportState>out Vol<Volume>out "},
        {"InstanceID:A_ARG_TYPE_InstanceID URI:CurrentURI", "State:TransportState",
         "InstanceID<A_ARG_TYPE_InstanceID>in URI<CurrentURI>in State<TransportState>out "},
        {"", "", ""},
        {"x", "", ""},   // shorter than one entry can be
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " / " + c.out);
        Action action("Act");
        action.setVarNames(&service, c.in, c.out);
        EXPECT_EQ(c.all, names(action.getArguments()));
        std::string argNames;
        // The list of names must run parallel to the argument list, whatever the spec was.
        for (const std::string& name : action.getArgNames())
            argNames += name + " ";
        std::string expectedNames;
        for (unsigned int i = 0; i < action.getArguments().size(); ++i)
            expectedNames += action.getArguments()[i].getName() + " ";
        EXPECT_EQ(expectedNames, argNames);
    }

    Action action("Act");
    // A spec may only name variables the service has; an unknown one is reported by an exception,
    // not skipped.
    EXPECT_THROW(action.setVarNames(&service, "X:NoSuchVariable", ""), UPnPInvalidArgumentError);
}

TEST(Action, CheckTypesComparesTokensWithArgumentTypes)
{
    TableService service;
    // Arguments: ui4, string, string (in), then string, i2, boolean (out).
    Action action("Act");
    // URI and Meta share CurrentURI: several arguments may relate to one variable, and each takes
    // its type from it.
    action.setVarNames(&service, "InstanceID:A_ARG_TYPE_InstanceID URI:CurrentURI Meta:CurrentURI",
                       "State:TransportState Vol:Volume Mute:Mute");
    struct Case {
        const char* signature;
        bool ok;
    };
    const Case cases[] = {
        {"ui4, string", true},                      // later arguments unchecked
        {"unsigned int, std::string, std::string &, string &, int &, bool &", true},
        {"ui4, string, string, string &, i2 &, bool &, extra", true},   // extra tokens ignored
        {"string, string", false},                  // did not match unsigned
        {"ui4, bool", false},
        {"ui4, string, string, string &, string &", false},
        {"ui4, string, string, string &, ui4 &, string &", false},   // "ui4 &" passes as i4
        {"unsigned int, string, string, string &, unsigned int &, bool &", true},   // substring rule
        {"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signature);
        EXPECT_EQ(c.ok, action.checkTypes(c.signature));
    }
}

TEST(Action, TemplateCallsHandlerWithInputsAndFillsOutputs)
{
    TableService service;
    // The reference types among the template arguments stand for the outputs, so one input and
    // three outputs make up the four handler parameters, in the order of the specs.
    ActionT4<TableService, unsigned int, std::string&, int&, bool&> getState(
        &service, &TableService::getState, "InstanceID:A_ARG_TYPE_InstanceID ",
        "State:TransportState Vol:Volume Mute:Mute ", "GetState");
    ASSERT_TRUE(getState.checkTypes("ui4, string &, i4 &, bool &"));

    Vars arguments;
    // Hexadecimal text is accepted for a number: "0x2A" reaches the handler as 42.
    arguments.push_back(Var("InstanceID", "0x2A", kVarUi4, false));
    // The caller supplies the output entries too; the call then fills them in by name, which is
    // where the results are read below.
    for (unsigned int i = 0; i < getState.getOutputParams().size(); ++i)
        arguments.push_back(getState.getOutputParams()[i]);
    const UPnPReturn result = getState(arguments);
    EXPECT_EQ(0u, result.failed);
    EXPECT_EQ("No error", result.description);
    EXPECT_EQ(42u, service.seenInstance);
    // Results come back as text: the int 12 as "12" and the bool true as "1".
    EXPECT_EQ("PLAYING", arguments["State"].getVal());
    EXPECT_EQ("12", arguments["Vol"].getVal());
    EXPECT_EQ("1", arguments["Mute"].getVal());
    EXPECT_EQ("STOPPED", service.getVars()["TransportState"].getVal());   // table untouched

    ActionT2<TableService, unsigned int, std::string> setUri(
        &service, &TableService::setUri, "InstanceID:A_ARG_TYPE_InstanceID URI:CurrentURI", "",
        "SetURI");
    Vars in;
    // Passed in the reverse of the declared order, yet the handler still sees instance 7 and the
    // right URI.
    in.push_back(Var("URI", "http://x/", kVarString, false));   // found by name, not order
    in.push_back(Var("InstanceID", "7", kVarUi4, false));
    const UPnPReturn failed = setUri(in);
    // The handler's own flag, code and description arrive unchanged.
    EXPECT_EQ(1u, failed.failed);
    EXPECT_EQ(718u, failed.errorCode);
    EXPECT_EQ("Invalid InstanceID", failed.description);
    EXPECT_EQ("http://x/", service.seenUri);
    EXPECT_EQ(7u, service.seenInstance);

    // With no parameters there is nothing to convert, so an empty list is enough; the counter
    // proves that the handler ran once.
    ActionT0<TableService, void> ping(&service, &TableService::ping, "", "", "Ping");
    Vars none;
    EXPECT_EQ(0u, ping(none).failed);
    EXPECT_EQ(1, service.pings);
}

TEST(Action, XmlListsArgumentsAndIsEmptyWithoutThem)
{
    TableService service;
    Action plain("Stop");
    // The caller owns the element getXML returns, hence the unique_ptr.
    std::unique_ptr<TiXmlElement> empty(plain.getXML());
    TiXmlPrinter printer;
    // Stream printing leaves out indents and line breaks, so the text can be compared exactly.
    printer.SetStreamPrinting();
    empty->Accept(&printer);
    EXPECT_STREQ("<action><name>Stop</name><argumentList /></action>", printer.CStr());

    Action withArgs("Get");
    withArgs.setVarNames(&service, "I:A_ARG_TYPE_InstanceID", "S:TransportState");
    std::unique_ptr<TiXmlElement> element(withArgs.getXML());
    TiXmlPrinter printer2;
    printer2.SetStreamPrinting();
    element->Accept(&printer2);
    EXPECT_STREQ("<action><name>Get</name><argumentList>"
                 "<argument><name>I</name><direction>in</direction>"
                 "<relatedStateVariable>A_ARG_TYPE_InstanceID</relatedStateVariable></argument>"
                 "<argument><name>S</name><direction>out</direction>"
                 "<relatedStateVariable>TransportState</relatedStateVariable></argument>"
                 "</argumentList></action>",
                 printer2.CStr());
}

TEST(Action, ArgumentListConstructorSortsByDirection)
{
    TableService service;
    Vars arguments;
    // Directions are interleaved on purpose: In1 must be picked out from between the two outputs,
    // and Out1 must stay ahead of Out2.
    arguments.push_back(Var("Out1", service.getVars()["Mute"], true));
    arguments.push_back(Var("In1", service.getVars()["Volume"], false));
    arguments.push_back(Var("Out2", service.getVars()["Mute"], true));
    Action action("Remote", arguments);
    EXPECT_EQ("In1<Volume>in ", names(action.getInputParams()));
    EXPECT_EQ("Out1<Mute>out Out2<Mute>out ", names(action.getOutputParams()));
    EXPECT_EQ(3u, action.getArguments().size());
    Vars none;
    EXPECT_EQ(0u, action(none).failed);   // the base runs nothing
}

TEST(Actions, FindsByNameOrGivesNull)
{
    TableService service;
    Actions& actions = service.getActions();
    actions.push_back(new Action("Play"));
    actions.push_back(new Action("Stop"));
    // A second "Play" is kept in the list, but lookup by name gives the first one.
    actions.push_back(new Action("Play"));
    EXPECT_EQ(actions[0u], actions["Play"]);
    EXPECT_TRUE(actions.hasAction("Stop"));
    EXPECT_FALSE(actions.hasAction("Seek"));
    EXPECT_EQ(nullptr, actions["Seek"]);
}

} // namespace
