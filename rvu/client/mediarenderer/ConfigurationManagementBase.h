#pragma once

#include <string>

#include "LocalService.h"
#include "kz/Vector.h"

namespace pavo_upnp {
class LocalDevice;
class RootDevice;
}

namespace pavo_rvu_upnp {

// What every ConfigurationManagement service of the box has in common, the
// client's embedded one and the diagnostics daemon's: the service identity,
// the state variables, the walk of the "/vxc/" tree with its depth window,
// GetInstances and the answers of the configuration-state getters. The
// concrete service owns its tree: how a path expands, the values and the
// attributes it answers.
//
// Threads: as LocalService; the actions run on the stack's thread.
class ConfigurationManagementBase : public pavo_upnp::LocalService
{
public:
    ~ConfigurationManagementBase() override;

    pavo_upnp::UPnPReturn GetSupportedDataModels(std::string& supportedDataModels);
    pavo_upnp::UPnPReturn GetSupportedParameters(std::string startingNode, unsigned int searchDepth,
                                                 std::string& result);
    pavo_upnp::UPnPReturn GetInstances(std::string startingNode, unsigned int searchDepth,
                                       std::string& result);
    virtual pavo_upnp::UPnPReturn GetValues(std::string parameters, std::string& parameterValueList) = 0;
    virtual pavo_upnp::UPnPReturn GetAttributes(std::string parameters,
                                                std::string& nodeAttributeValueList) = 0;
    pavo_upnp::UPnPReturn GetConfigurationUpdate(std::string& stateVariableValue);
    pavo_upnp::UPnPReturn GetCurrentConfigurationVersion(unsigned int& stateVariableValue);
    pavo_upnp::UPnPReturn GetSupportedDataModelsUpdate(std::string& stateVariableValue);
    pavo_upnp::UPnPReturn GetSupportedParametersUpdate(std::string& stateVariableValue);

    // The number of '/' in a path; -1 for an empty one.
    static int countDepth(const std::string& path);

    // The faults of the tree's actions, with their descriptions.
    static const unsigned int kInvalidArgumentSyntax = 701;
    static const unsigned int kInvalidXmlArgument = 702;
    static const unsigned int kNoSuchName = 703;
    static pavo_upnp::UPnPReturn fault(unsigned int code);
    static pavo_upnp::UPnPReturn success();

protected:
    // Sets the identity and appends the state variables; a writable tree
    // also has the argument type of SetValues' status.
    ConfigurationManagementBase(pavo_upnp::LocalDevice* device, pavo_upnp::RootDevice* root, bool writable);

    // The actions in the order both services publish them, split where the
    // daemon's SetValues goes between them: GetSupportedDataModels,
    // GetSupportedParameters, GetInstances and GetValues; then GetAttributes
    // and the four getters.
    void addTreeActions();
    void addStateActions();

    // Appends the paths a path names: a leaf itself, or below a node every
    // leaf within the depth limit and, for a deeper leaf, the deepest node
    // above it that lies within. False when it names nothing.
    virtual bool getValidPaths(const std::string& path, Tolvane::vector<std::string>& list,
                               int limit) const = 0;

    // The local time of an update, as SupportedParametersUpdate carries it.
    static std::string updateTime();

    int mMaxDepth;                                // of the deepest path; set by the tree
    std::string mSupportedParametersUpdate;       // the update count and its time
    const std::string mConfigurationUpdate;
    const unsigned int mCurrentConfigurationVersion;
};

} // namespace pavo_rvu_upnp
