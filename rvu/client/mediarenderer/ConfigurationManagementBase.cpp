/*
 * Builds the shared part of a UPnP ConfigurationManagement service and answers the actions that
 * need no knowledge of where parameter values come from. The constructor declares the state
 * variables; addTreeActions and addStateActions then bind action names to methods and refer to
 * those variables by name. GetSupportedParameters turns a starting node and a search depth into an
 * absolute depth limit, leaves the expansion to the derived getValidPaths and prints the paths as
 * XML. The state getters copy out members or a constant, and of the members they read only
 * mSupportedParametersUpdate can change after construction.
 */
#include "ConfigurationManagementBase.h"

#include <sys/time.h>
#include <time.h>
#include <tinyxml.h>

#include "ActionT.h"
#include "TypeID.h"
#include "XmlText.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

using pavo_upnp::UPnPReturn;
using pavo_upnp::Var;

namespace pavo_rvu_upnp {

namespace {

// An update count of 0, a comma and a time: the same "count,time" shape that later updates of
// SupportedParametersUpdate have.
const char* const kInitialUpdateText = "0,0001-01-01T00:00:00Z";

} // namespace

// mConfigurationUpdate is const, so GetConfigurationUpdate answers "0,0001-01-01T00:00:00Z,," for
// the whole life of the service. mMaxDepth stays 0 until the derived class has filled its tree,
// and with 0 GetSupportedParameters would cut its window down to nothing useful.
ConfigurationManagementBase::ConfigurationManagementBase(pavo_upnp::LocalDevice* device,
                                                         pavo_upnp::RootDevice* root, bool writable)
    : LocalService(device, root),
      mMaxDepth(0),
      mSupportedParametersUpdate(kInitialUpdateText),
      mConfigurationUpdate(std::string(kInitialUpdateText) + ",,"),
      mCurrentConfigurationVersion(0)
{
    setServiceType(new pavo_upnp::TypeID("ConfigurationManagement", "schemas-upnp-org", 1, false));
    makeURLs();
    makeServiceID();
    setSpecVersion(1, 1);

    // Action descriptions refer to these entries by name: "SearchDepth:A_ARG_TYPE_SearchDepth " in
    // addTreeActions relies on the variable added below. Rename a variable here and in the action
    // strings together.
    pavo_upnp::Vars& vars = getVars();
    for (const char* name : {"A_ARG_TYPE_SupportedDataModels", "A_ARG_TYPE_StructurePath"}) {
        vars.push_back(Var(name, "", pavo_upnp::kVarString, false));
    }
    vars.push_back(Var("A_ARG_TYPE_SearchDepth", "0", pavo_upnp::kVarUi4, false));
    for (const char* name :
         {"A_ARG_TYPE_StructurePathList", "A_ARG_TYPE_PartialPath", "A_ARG_TYPE_InstancePathList",
          "A_ARG_TYPE_ContentPathList", "A_ARG_TYPE_ParameterValueList",
          "A_ARG_TYPE_NodeAttributePathList", "A_ARG_TYPE_NodeAttributeValueList"}) {
        vars.push_back(Var(name, "", pavo_upnp::kVarString, false));
    }
    if (writable) {
        vars.push_back(Var("A_ARG_TYPE_ChangeStatus", "", pavo_upnp::kVarString, false));
    }
    vars.push_back(Var("ConfigurationUpdate", "", pavo_upnp::kVarString, true));
    vars.push_back(Var("CurrentConfigurationVersion", "0", pavo_upnp::kVarUi4, false));
    vars.push_back(Var("SupportedDataModelsUpdate", "", pavo_upnp::kVarString, true));
    vars.push_back(Var("SupportedParametersUpdate", "", pavo_upnp::kVarString, true));
}

ConfigurationManagementBase::~ConfigurationManagementBase() = default;

// Any code other than 701 and 702 comes back as 703, "No Such Name", so a new fault code needs its
// own case here or it is reported under the wrong number.
UPnPReturn ConfigurationManagementBase::fault(unsigned int code)
{
    switch (code) {
    case kInvalidArgumentSyntax:
        return UPnPReturn(1, "Invalid Argument Syntax", code);
    case kInvalidXmlArgument:
        return UPnPReturn(1, "Invalid XML Argument", code);
    default:
        return UPnPReturn(1, "No Such Name", kNoSuchName);
    }
}

UPnPReturn ConfigurationManagementBase::success()
{
    return UPnPReturn(0, "", 0);
}

// The text is local time with no zone suffix, unlike the "Z" of the initial text. With a
// four-digit year it takes 19 characters, well within the buffer.
std::string ConfigurationManagementBase::updateTime()
{
    timeval now;
    gettimeofday(&now, nullptr);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char text[64];
    strftime(text, sizeof(text), "%Y-%m-%dT%T", &local);
    return text;
}

// Each argument string pairs an action argument with its state variable, and the last string
// repeats the template's types in order: std::string, unsigned int, std::string& is "string, ui4,
// string &". Change the method, the template arguments and both kinds of string together.
void ConfigurationManagementBase::addTreeActions()
{
    using Self = ConfigurationManagementBase;
    using pavo_upnp::ActionT1;
    using pavo_upnp::ActionT2;
    using pavo_upnp::ActionT3;
    addCheckedAction(new ActionT1<Self, std::string&>(
                         this, &Self::GetSupportedDataModels, "",
                         "SupportedDataModels:A_ARG_TYPE_SupportedDataModels ", "GetSupportedDataModels"),
                     "string &");
    addCheckedAction(new ActionT3<Self, std::string, unsigned int, std::string&>(
                         this, &Self::GetSupportedParameters,
                         "StartingNode:A_ARG_TYPE_StructurePath SearchDepth:A_ARG_TYPE_SearchDepth ",
                         "Result:A_ARG_TYPE_StructurePathList ", "GetSupportedParameters"),
                     "string, ui4, string &");
    addCheckedAction(new ActionT3<Self, std::string, unsigned int, std::string&>(
                         this, &Self::GetInstances,
                         "StartingNode:A_ARG_TYPE_PartialPath SearchDepth:A_ARG_TYPE_SearchDepth ",
                         "Result:A_ARG_TYPE_InstancePathList ", "GetInstances"),
                     "string, ui4, string &");
    // GetValues is pure virtual here; calling through the member pointer still dispatches to the
    // derived class's version.
    addCheckedAction(new ActionT2<Self, std::string, std::string&>(
                         this, &Self::GetValues, "Parameters:A_ARG_TYPE_ContentPathList ",
                         "ParameterValueList:A_ARG_TYPE_ParameterValueList ", "GetValues"),
                     "string, string &");
}

void ConfigurationManagementBase::addStateActions()
{
    using Self = ConfigurationManagementBase;
    using pavo_upnp::ActionT1;
    using pavo_upnp::ActionT2;
    addCheckedAction(new ActionT2<Self, std::string, std::string&>(
                         this, &Self::GetAttributes, "Parameters:A_ARG_TYPE_NodeAttributePathList ",
                         "NodeAttributeValueList:A_ARG_TYPE_NodeAttributeValueList ", "GetAttributes"),
                     "string, string &");
    addCheckedAction(new ActionT1<Self, std::string&>(this, &Self::GetConfigurationUpdate, "",
                                                      "StateVariableValue:ConfigurationUpdate ",
                                                      "GetConfigurationUpdate"),
                     "string &");
    addCheckedAction(new ActionT1<Self, unsigned int&>(
                         this, &Self::GetCurrentConfigurationVersion, "",
                         "StateVariableValue:CurrentConfigurationVersion ",
                         "GetCurrentConfigurationVersion"),
                     "ui4 &");
    addCheckedAction(new ActionT1<Self, std::string&>(this, &Self::GetSupportedDataModelsUpdate, "",
                                                      "StateVariableValue:SupportedDataModelsUpdate ",
                                                      "GetSupportedDataModelsUpdate"),
                     "string &");
    addCheckedAction(new ActionT1<Self, std::string&>(this, &Self::GetSupportedParametersUpdate, "",
                                                      "StateVariableValue:SupportedParametersUpdate ",
                                                      "GetSupportedParametersUpdate"),
                     "string &");
}

// A trailing slash counts too, so a node is as deep as the leaves directly in it: "/vxc/HDTV/" and
// "/vxc/HDTV/NATIVE" both give 3. The depth window in GetSupportedParameters builds on this.
int ConfigurationManagementBase::countDepth(const std::string& path)
{
    if (path.empty()) {
        KZ_LOG(2, "Path was empty returning with a count of -1");
        return -1;
    }
    int depth = 0;
    for (char c : path) {
        depth += c == '/';
    }
    return depth;
}

UPnPReturn ConfigurationManagementBase::GetSupportedDataModels(std::string& supportedDataModels)
{
    TiXmlDocument document;
    TiXmlElement* subTree = new TiXmlElement("SubTree");
    document.LinkEndChild(subTree);
    pavo_upnp::addTextElement(subTree, "URI", "urn:schemas-upnp-org:device:ManageableDevice:1");
    // The location ends in a slash because getValidPaths takes a path with a trailing slash as a
    // node to expand; a client can pass it back as a starting node.
    pavo_upnp::addTextElement(subTree, "Location", "/vxc/");
    supportedDataModels = pavo_upnp::printDocument(document);
    return success();
}

UPnPReturn ConfigurationManagementBase::GetSupportedParameters(std::string startingNode,
                                                               unsigned int searchDepth, std::string& result)
{
    // Has to come before the depth sum: an empty path counts as -1, and a larger search depth
    // would lift the limit back above zero and hide the bad argument.
    if (startingNode.empty()) {
        return fault(kInvalidArgumentSyntax);
    }
    // In 64 bits: a depth near the top of its range must not wrap into a
    // small window.
    long long limit = static_cast<long long>(searchDepth) - 1 + countDepth(startingNode);
    // A search depth of 0 means no limit below the starting node. "/vxc/" with 0 gives -1 + 2 = 1,
    // which is replaced by mMaxDepth; a name without any slash gives -1 and falls through to the
    // fault.
    if (searchDepth == 0 && limit >= 0) {
        limit = mMaxDepth;
    }
    if (limit < 0) {
        return fault(kInvalidArgumentSyntax);
    }
    Tolvane::vector<std::string> paths;
    // For "/vxc/HDTV/" and search depth 1 the limit is 1 - 1 + 3 = 3: NATIVE is listed itself,
    // while the deeper resolution leaves are named by their node. A search depth of 4294967295
    // gives 4294967297, which is capped at mMaxDepth before the cast to int.
    const int window = limit > mMaxDepth ? mMaxDepth : static_cast<int>(limit);
    if (!getValidPaths(startingNode, paths, window)) {
        return fault(kNoSuchName);
    }
    TiXmlDocument document;
    const std::string* previous = nullptr;
    // Several deep leaves can be cut back to the same node, so a path equal to the one just
    // written is skipped. The comparison looks only at the last written path and therefore
    // collapses runs of neighbours.
    for (const std::string& path : paths) {
        if (previous && *previous == path) {
            continue;
        }
        TiXmlElement* element = new TiXmlElement("StructurePath");
        element->LinkEndChild(new TiXmlText(path.c_str()));
        // The document takes ownership of the element, so nothing is deleted here. The
        // StructurePath elements stand side by side at the top level, with no element around them.
        document.LinkEndChild(element);
        previous = &path;
    }
    result = pavo_upnp::printDocument(document);
    return success();
}

// Both inputs are ignored: every request succeeds with an empty list.
UPnPReturn ConfigurationManagementBase::GetInstances(std::string, unsigned int, std::string& result)
{
    result.clear();
    return success();
}

UPnPReturn ConfigurationManagementBase::GetConfigurationUpdate(std::string& stateVariableValue)
{
    stateVariableValue = mConfigurationUpdate;
    return success();
}

UPnPReturn ConfigurationManagementBase::GetCurrentConfigurationVersion(unsigned int& stateVariableValue)
{
    stateVariableValue = mCurrentConfigurationVersion;
    return success();
}

UPnPReturn ConfigurationManagementBase::GetSupportedDataModelsUpdate(std::string& stateVariableValue)
{
    stateVariableValue = kInitialUpdateText;
    return success();
}

UPnPReturn ConfigurationManagementBase::GetSupportedParametersUpdate(std::string& stateVariableValue)
{
    stateVariableValue = mSupportedParametersUpdate;
    return success();
}

} // namespace pavo_rvu_upnp
