/*
 * Pins down how a Var converts, stores and reports a typed value, and how Vars finds and watches a
 * group of them. Most checks read the result back as text through getVal, whatever the stored type
 * is. A second thread is the changed flag: plain assignment sets it when the value differs, while
 * writes through a typed reference and copies from another Var do not. Vars::hasChanges then
 * combines that flag with the evented setting given at construction. Error texts are compared
 * exactly, so rewording a message means changing the rows here too.
 */
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <functional>
#include <memory>

#include "Var.h"
#include "XmlText.h"

using pavo_upnp::UPnPInvalidArgumentError;
using pavo_upnp::UPnPVarTypeError;
using pavo_upnp::UpnpVarType;
using pavo_upnp::Var;
using pavo_upnp::Vars;
using namespace pavo_upnp;

namespace {

// Takes ownership of the element and deletes it on return, so pass only a heap element that
// nothing else owns.
std::string printed(TiXmlElement* element)
{
    std::unique_ptr<TiXmlElement> owned(element);
    TiXmlPrinter printer;
    // Stream printing drops indentation and line breaks, which lets the expected XML be written as
    // one unbroken string.
    printer.SetStreamPrinting();
    owned->Accept(&printer);
    return printer.Str();
}

TEST(Var, ConstructsEveryTypeFromText)
{
    struct Case {
        UpnpVarType type;
        const char* text;
        const char* value;      // getVal
        const char* typeText;
    };
    // Construction honours number prefixes: "0x10" is 16 and "010" is octal 8. Text without
    // leading digits gives 0 rather than an error. A boolean is true only for "true" or "1", in
    // that exact case. The generic int and unsigned types report themselves as i4 and ui4.
    const Case cases[] = {
        {kVarString, " any text ", " any text ", "string"},
        {kVarBoolean, "true", "1", "boolean"},
        {kVarBoolean, "1", "1", "boolean"},
        {kVarBoolean, "TRUE", "0", "boolean"},
        {kVarBoolean, "yes", "0", "boolean"},
        {kVarInt, "-42", "-42", "i4"},
        {kVarI1, "0x10", "16", "i1"},
        {kVarI2, "010", "8", "i2"},
        {kVarI4, "12abc", "12", "i4"},          // leading part only
        {kVarI4, "abc", "0", "i4"},
        {kVarUnsigned, "4294967295", "4294967295", "ui4"},
        {kVarUi1, "7", "7", "ui1"},
        {kVarUi2, "0x10", "16", "ui2"},
        {kVarUi4, "0x10", "16", "ui4"},
        {kVarUi4, "010", "8", "ui4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typeText) + " from '" + c.text + "'");
        Var var("V", c.text, c.type, false);
        EXPECT_EQ(c.value, var.getVal());
        EXPECT_EQ(c.typeText, var.getTypeString());
        EXPECT_FALSE(var.hasChanged());
    }
}

TEST(Var, TypeTextsMapBothWays)
{
    struct Case {
        const char* text;
        UpnpVarType type;
    };
    // The mapping loses the width: kVarI1 prints as "i1", but "i1" reads back as kVarInt. Unknown
    // text, including a known name in the wrong case, falls back to string.
    const Case cases[] = {
        {"bool", kVarBoolean}, {"boolean", kVarBoolean}, {"i1", kVarInt}, {"i2", kVarInt},
        {"i4", kVarInt}, {"int", kVarInt}, {"ui1", kVarUnsigned}, {"ui2", kVarUnsigned},
        {"ui4", kVarUnsigned}, {"string", kVarString}, {"uri", kVarString}, {"UI4", kVarString},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.type, Var::getVarType(c.text));
    }
    EXPECT_EQ("", Var::convertToTypeString(static_cast<UpnpVarType>(10)));
}

TEST(Var, SetValReadsDecimalForGenericTypesOnly)
{
    struct Case {
        UpnpVarType type;
        const char* initial;
        const char* text;
        const char* value;
        bool changed;
    };
    // Unlike construction, setVal stops at the "x" of "0x10" and stores 0. 4294967297 is 2^32 + 1,
    // so 1 remains after the cut to 32 bits. For kVarUi4 and kVarI4 the call is ignored without an
    // error, so both value and flag stay as they were.
    const Case cases[] = {
        {kVarUnsigned, "5", "0x10", "0", true},            // decimal only
        {kVarUnsigned, "5", "4294967297", "1", true},       // kept to 32 bits
        {kVarInt, "5", "-17", "-17", true},
        {kVarBoolean, "0", "true", "1", true},
        {kVarString, "a", "b", "b", true},
        {kVarUi4, "5", "9", "5", false},                    // exact types are left alone
        {kVarI4, "5", "9", "5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Var var("V", c.initial, c.type, true);
        var.setVal(c.text);
        EXPECT_EQ(c.value, var.getVal());
        EXPECT_EQ(c.changed, var.hasChanged());
    }
}

TEST(Var, AssignmentMarksChangedOnlyWhenTheValueDiffers)
{
    Var number("N", "7", kVarI4, true);
    number = 7;
    EXPECT_FALSE(number.hasChanged());
    number = 8;
    EXPECT_TRUE(number.hasChanged());
    number.resetChanged();

    Var text("T", "a", kVarString, true);
    text = "a";
    EXPECT_FALSE(text.hasChanged());
    text = std::string("b");
    EXPECT_TRUE(text.hasChanged());

    Var flag("B", "0", kVarBoolean, true);
    flag = false;
    EXPECT_FALSE(flag.hasChanged());
    flag = true;
    EXPECT_TRUE(flag.hasChanged());

    Var count("U", "1", kVarUi2, true);
    // The u suffix matters: a plain 1 would pick the int assignment, which throws on an unsigned
    // variable.
    count = 1u;
    EXPECT_FALSE(count.hasChanged());
    count += 2u;
    EXPECT_TRUE(count.hasChanged());
    EXPECT_EQ("3", count.getVal());

    // Writing through a reference is how handlers fill out-arguments; it
    // does not count as a change.
    Var out("O", "0", kVarUi4, true);
    // The reference points at the stored value itself, so getVal shows 99 at once. Code that needs
    // the write to be noticed by hasChanged must assign to the Var instead.
    static_cast<unsigned int&>(out) = 99;
    EXPECT_EQ("99", out.getVal());
    EXPECT_FALSE(out.hasChanged());
}

// Access is checked by group, not by exact width: the ui types share one unsigned value, the i
// types one int value, and string and boolean stand alone. The message ends with the variable's
// own type text.
TEST(Var, TypedAccessOfAnotherGroupThrowsWithTheTypeText)
{
    Var ui1("A", "1", kVarUi1, false);
    EXPECT_NO_THROW(static_cast<unsigned int&>(ui1) = 2);   // same group
    Var i2("B", "1", kVarI2, false);
    Var text("C", "x", kVarString, false);
    Var flag("D", "1", kVarBoolean, false);

    struct Case {
        const char* what;
        // The lambdas capture the variables above by reference, so they act on those objects and
        // must run inside this test.
        std::function<void()> access;
        const char* message;
    };
    // The int row goes through a const Var to reach the by-value conversion instead of the
    // reference one. A refused bool assignment has a slightly different wording from a refused
    // bool reference.
    const Case cases[] = {
        {"int& of ui1", [&] { (void)static_cast<int&>(ui1); }, "var type was not of type int: ui1"},
        {"int of string", [&] { (void)static_cast<int>(static_cast<const Var&>(text)); },
         "var type was not of type int: string"},
        {"unsigned& of i2", [&] { (void)static_cast<unsigned int&>(i2); },
         "var type was not of type unsigned: i2"},
        {"string& of boolean", [&] { (void)static_cast<std::string&>(flag); },
         "var type was not of type string: boolean"},
        {"bool& of string", [&] { (void)static_cast<bool&>(text); },
         "var type was not of type bool: string"},
        {"= int on ui1", [&] { ui1 = 5; }, "var type was not of type int: ui1"},
        {"= unsigned on string", [&] { text = 5u; }, "var type was not of type unsigned: string"},
        {"= text on i2", [&] { i2 = "5"; }, "var type was not of type string: i2"},
        {"= bool on string", [&] { text = true; }, "var was not of type bool: string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // ADD_FAILURE does not leave the function, so a row that fails to throw is recorded
            // and the remaining rows still run.
            c.access();
            ADD_FAILURE() << "no throw";
        } catch (const UPnPVarTypeError& error) {
            EXPECT_STREQ(c.message, error.what());
            EXPECT_EQ(500u, error.getErrorCode());
        }
    }
    EXPECT_EQ("1", i2.getVal());   // a refused store changes nothing
}

TEST(Var, ValueCopyReadsBySourceTypeAndKeepsTargetIdentity)
{
    Var target("Target", "0", kVarInt, true);
    // The source's type decides which slot is written. The text goes into the string slot of an
    // int variable, whose getVal still reads the int slot, so the result is "0" and not 31. No
    // error is raised.
    target = Var("Source", "0x1F", kVarString, false);   // string source: text slot only
    EXPECT_EQ("Target", target.getName());
    EXPECT_EQ("0", target.getVal());

    Var counter("Counter", "0", kVarInt, true);
    counter = Var("Other", "-5", kVarInt, false);
    EXPECT_EQ("-5", counter.getVal());
    // The name must survive the copy; a defaulted copy assignment would replace it with "Other".
    EXPECT_EQ("Counter", counter.getName());
    EXPECT_FALSE(counter.hasChanged());

    try {
        // Only the generic source types are copied; an exact type such as kVarUi4 is refused. The
        // target here is an int, so "ui4" in the message is the type of the source.
        counter = Var("Exact", "1", kVarUi4, false);
        ADD_FAILURE() << "no throw";
    } catch (const UPnPVarTypeError& error) {
        EXPECT_STREQ("existing var has an unexpected type? ui4", error.what());
    }
}

TEST(Var, WritesArgumentAndStateVariableElements)
{
    Var state("TransportState", "STOPPED", kVarString, true);
    // An argument built from a state variable takes over its value and remembers its name as the
    // related variable. The last parameter selects the direction, true being "out".
    Var argument("CurrentState", state, true);
    EXPECT_EQ("STOPPED", argument.getVal());
    EXPECT_EQ("TransportState", argument.getRelatedStateVar());
    EXPECT_EQ("out", argument.getParamType());
    // The argument element carries no data type; a reader finds it through relatedStateVariable in
    // the state variable's element.
    EXPECT_EQ("<argument><name>CurrentState</name><direction>out</direction>"
              "<relatedStateVariable>TransportState</relatedStateVariable></argument>",
              printed(argument.getArgumentXML()));
    EXPECT_EQ("<stateVariable sendEvents=\"yes\"><name>TransportState</name>"
              "<dataType>string</dataType></stateVariable>",
              printed(state.getStateVarXML()));
    EXPECT_EQ("<stateVariable sendEvents=\"no\"><name>N</name><dataType>ui2</dataType>"
              "</stateVariable>",
              printed(Var("N", "0", kVarUi2, false).getStateVarXML()));
}

TEST(Var, ValidatesAgainstAllowedValues)
{
    struct Case {
        const char* allowed;
        const char* value;
        bool ok;
    };
    // A list needs an exact, case-sensitive match. A range checks both limits and then whether the
    // value is a multiple of the step, counted from 0 and not from the minimum: with step 2, 2
    // passes and 3 fails although 1 + 2 = 3. An empty or zero step switches the step check off,
    // but a missing step element or an empty minimum refuses the value. The lowest 64-bit number
    // with step -1 is its own row because that remainder overflows in C++.
    const Case cases[] = {
        {nullptr, "anything", true},
        {"<allowedValueList><allowedValue>PLAY</allowedValue><allowedValue>STOP</allowedValue>"
         "</allowedValueList>", "STOP", true},
        {"<allowedValueList><allowedValue>PLAY</allowedValue></allowedValueList>", "play", false},
        {"<r><minimum>1</minimum><maximum>9</maximum><step>2</step></r>", "2", true},   // from 0
        {"<r><minimum>1</minimum><maximum>9</maximum><step>2</step></r>", "3", false},
        {"<r><minimum>1</minimum><maximum>9</maximum><step>2</step></r>", "10", false},
        {"<r><minimum>1</minimum><maximum>9</maximum><step/></r>", "7", true},
        {"<r><minimum>1</minimum><maximum>9</maximum><step>0</step></r>", "7", true},
        {"<r><minimum>-9223372036854775808</minimum><maximum>0</maximum><step>-1</step></r>",
         "-9223372036854775808", true},
        {"<r><minimum>1</minimum><maximum>9</maximum></r>", "5", false},   // no step element
        {"<r><minimum/><maximum>9</maximum><step>1</step></r>", "5", false},
        {"<r><other>1</other></r>", "1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.allowed ? c.allowed : "(none)") + " / " + c.value);
        Var var("V", "0", kVarI4, false);
        if (c.allowed) {
            TiXmlDocument document;
            document.Parse(c.allowed);
            ASSERT_TRUE(document.RootElement());
            // The document is destroyed at the end of this block, before validateParam runs, so
            // the Var has to keep its own copy of the tag.
            var.setAllowedValueTag(document.RootElement());
        }
        // The text passed in is what gets judged; the stored "0" and the i4 type play no part,
        // which is why "STOP" can pass.
        EXPECT_EQ(c.ok, var.validateParam(c.value));
        Var copy(var);   // the copy has its own allowed values
        EXPECT_EQ(c.ok, copy.validateParam(c.value));
    }
}

TEST(Vars, LooksUpByFirstNameAndByPosition)
{
    Vars vars;
    EXPECT_TRUE(vars.empty());
    vars.push_back(Var("A", "1", kVarI4, true));
    vars.push_back(Var("A", "2", kVarI4, true));
    vars.push_back(Var("B", "x", kVarString, false));
    // ASSERT ends the test here on a wrong size, before the lookups below depend on it.
    ASSERT_EQ(3u, vars.size());
    // Duplicate names are accepted by push_back, and lookup by name returns the first; the second
    // "A" can be reached only by position.
    EXPECT_EQ("1", vars["A"].getVal());
    EXPECT_EQ("2", vars[1u].getVal());
    EXPECT_TRUE(vars.hasVar("B"));
    EXPECT_FALSE(vars.hasVar("C"));

    // Looking up an unknown name throws and does not insert an entry, unlike operator[] of
    // std::map.
    try {
        (void)vars["C"];
        ADD_FAILURE() << "no throw";
    } catch (const UPnPInvalidArgumentError& error) {
        EXPECT_STREQ("Didn't find var with name: C", error.what());
        EXPECT_EQ(500u, error.getErrorCode());
    }
    // Position 3 equals the size, the first one out of range.
    EXPECT_THROW((void)vars[3u], UPnPInvalidArgumentError);
    const Vars& constVars = vars;
    EXPECT_THROW((void)constVars[7u], UPnPInvalidArgumentError);

    vars.clear();
    EXPECT_TRUE(vars.empty());
    vars.push_back(Var("C", "1", kVarI4, true));   // usable again after clear
    EXPECT_EQ(1u, vars.size());
}

TEST(Vars, HasChangesOnlyForEventedChangedVariables)
{
    Vars vars;
    vars.push_back(Var("Quiet", "0", kVarI4, false));
    vars.push_back(Var("Loud", "0", kVarI4, true));
    // The value really changes from 0 to 1, but the variable is not evented, so hasChanges must
    // stay false.
    vars["Quiet"] = 1;
    EXPECT_FALSE(vars.hasChanges());
    vars["Loud"] = 1;
    EXPECT_TRUE(vars.hasChanges());
    // "Quiet" is never reset, so the final check also shows that a leftover change in a variable
    // that is not evented does not count.
    vars["Loud"].resetChanged();
    EXPECT_FALSE(vars.hasChanges());
}

} // namespace
