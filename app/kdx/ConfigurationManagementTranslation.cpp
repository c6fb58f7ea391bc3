// The two vocabularies of the tree: the broker's dotted setting values
// ("Display.CC.FontSize.Large", "Common.On") and the short values the server
// reads and writes ("Large", "On"). A path's list and its broker name's list
// correspond by position, where they are of one length.

#include "ConfigurationManagementService.h"

#include <algorithm>

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_kdx {

namespace {

// These four lists feed both populate methods, so a word added or moved here changes the tree's
// side and the broker's side together and their positions still agree.
const std::vector<std::string> kOnOff = {"On", "Off"};
const std::vector<std::string> kColours = {"White", "Black", "Red", "Green", "Blue", "Yellow", "Magenta", "Cyan"};
const std::vector<std::string> kOpacities = {"Opaque", "Translucent", "Transparent", "Flash"};
// Besides being a list of values, these words form part of the keys for the per-resolution
// switches, in the path map as well as in the broker map.
const std::vector<std::string> kResolutions = {"480i", "480p", "720p", "1080i", "1080p", "2160p", "4320p"};

// "Prefix." before each word.
std::vector<std::string> dotted(const std::string& prefix, const std::vector<std::string>& words)
{
    // The order of the words is kept, because the translations pair the two vocabularies by
    // position. With "Common" and kOnOff the result is "Common.On", "Common.Off".
    std::vector<std::string> values;
    for (const std::string& word : words)
        values.push_back(prefix + "." + word);
    return values;
}

// Takes what follows the last dot, so "Subtitles.Language.CC1" gives "CC1". A value without a dot
// comes back whole.
std::string lastWord(const std::string& value)
{
    const size_t dot = value.rfind('.');
    return dot == std::string::npos ? value : value.substr(dot + 1);
}

// Exact, case-sensitive search that gives the first match, or -1. Callers must test for -1 before
// they cast the result to an index.
int indexOf(const std::vector<std::string>& list, const std::string& value)
{
    const auto found = std::find(list.begin(), list.end(), value);
    return found == list.end() ? -1 : static_cast<int>(found - list.begin());
}

// The broker value that a tree value stands for, or the other way round,
// where the two lists differ in length: the broker offers subtitle languages
// the tree has no word for. The broker's value is then matched by its last
// word, which is the tree's word for the same choice.
int indexByWord(const std::vector<std::string>& statusList, const std::string& word)
{
    // The first value with a matching last word wins, so last words must be unique within a list
    // that is searched this way.
    for (size_t i = 0; i < statusList.size(); ++i) {
        if (lastWord(statusList[i]) == word)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

// Fills the tree's side, keyed by path. A path entered here accepts just its listed words in
// validateSetValue(), and translateToUpnpValue() then expects a broker list for it; a path left
// out has its values passed through unchanged.
void ConfigurationManagementService::populateUpnpValueMap()
{
    for (const char* path : {"/vxc/CC/CAPTIONING", "/vxc/Audio/DOLBYDIGITAL", "/vxc/HDTV/NATIVE",
                             "/vxc/HDTV/HDMI_CONTROL", "/vxc/PowerSaving/POWER_SAVING"})
        mUpnpValueMap[path] = kOnOff;
    // One switch per resolution, for example "/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_720p", each
    // with the values On and Off.
    for (const std::string& resolution : kResolutions)
        mUpnpValueMap["/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_" + resolution] = kOnOff;
    mUpnpValueMap["/vxc/CC/DIGITAL_TRACK"] = {"Service1", "Service2", "Service3", "Service4", "Service5", "Service6"};
    mUpnpValueMap["/vxc/CC/FONT_SIZE"] = {"Small", "Standard", "Large"};
    // "Domcasual" is spelt "DomCasual" on the broker's side. With eight entries in both lists the
    // match goes by position, so the spellings may differ but the order may not.
    mUpnpValueMap["/vxc/CC/FONT_STYLE"] = {"TradeGothic", "TimesRoman", "KaufmanBold", "Frutiger1",
                                           "Frutiger2",   "Domcasual",  "Courier",     "Caslon"};
    for (const char* path : {"/vxc/CC/FONT_COLOR", "/vxc/CC/PANEL_COLOR", "/vxc/CC/EDGE_COLOR"})
        mUpnpValueMap[path] = kColours;
    for (const char* path : {"/vxc/CC/FONT_OPACITY", "/vxc/CC/PANEL_OPACITY"})
        mUpnpValueMap[path] = kOpacities;
    // The words differ from the broker's: "DropShadowedEdges" at 4 stands against
    // "RightDropShadow", "DropLeftShadowedEdges" at 5 against "LeftDropShadow". Position alone
    // ties them together, so reordering one list would silently swap meanings.
    mUpnpValueMap["/vxc/CC/EDGE_TYPE"] = {"NoEdges",        "UniformEdges",      "RaisedEdges",
                                          "DepressedEdges", "DropShadowedEdges", "DropLeftShadowedEdges"};
    mUpnpValueMap["/vxc/Preferences/LANGUAGE"] = {"English", "Spanish", "Portuguese"};
    mUpnpValueMap["/vxc/HDTV/SCREEN_FORMAT"] = {"Pillarbox", "Letterbox", "Original", "Stretch", "Crop"};
    mUpnpValueMap["/vxc/HDTV/BAR_COLOR"] = {"DarkGray", "Black", "Gray"};
    mUpnpValueMap["/vxc/HDTV/TV_RATIO"] = {"Standard", "Widescreen"};
    mUpnpValueMap["/vxc/HDTV/TV_FORMAT"] = {"Widescreen 16:9", "Standard 4:3"};
    mUpnpValueMap["/vxc/HDTV/TV_ENCODING"] = {"PALM", "NTSC"};
    mUpnpValueMap["/vxc/HDTV/SELECTED_RESOLUTION"] = kResolutions;
    mUpnpValueMap["/vxc/HDTV/CURRENT_RESOLUTION"] = kResolutions;
    // Ten words against the sixteen of "Subtitles.Language". The unequal lengths are what sends
    // this pair through matching by last word; should the lengths ever become equal, position
    // would decide instead.
    mUpnpValueMap["/vxc/CC/SUBTITLES"] = {"Automatic", "None", "English", "Spanish", "Portuguese",
                                          "Other",     "CC1",  "CC2",     "CC3",     "CC4"};
}

// Fills the broker's side, keyed by setting name. The prefix of the values is not necessarily that
// name: colours and languages use "Common", opacities use "Display.CC".
void ConfigurationManagementService::populateStatusValueMap()
{
    const std::vector<std::string> commonOnOff = dotted("Common", kOnOff);
    mStatusValueMap["Display.CC.Captioning"] = dotted("Display.CC.Captioning", kOnOff);
    mStatusValueMap["Display.CC.DigitalTrack"] =
        dotted("Display.CC.DigitalTrack", {"Service1", "Service2", "Service3", "Service4", "Service5", "Service6"});
    mStatusValueMap["Display.CC.FontSize"] = dotted("Display.CC.FontSize", {"Small", "Standard", "Large"});
    mStatusValueMap["Display.CC.FontStyle"] =
        dotted("Display.CC.FontStyle", {"TradeGothic", "TimesRoman", "KaufmanBold", "Frutiger1", "Frutiger2",
                                        "DomCasual", "Courier", "Caslon"});
    for (const char* name : {"Display.CC.FontColor", "Display.CC.PanelColor", "Display.CC.EdgeColor"})
        mStatusValueMap[name] = dotted("Common", kColours);
    for (const char* name : {"Display.CC.FontOpacity", "Display.CC.PanelOpacity"})
        mStatusValueMap[name] = dotted("Display.CC", kOpacities);
    mStatusValueMap["Display.CC.EdgeType"] =
        dotted("Display.CC.EdgeType", {"None", "Uniform", "Raised", "Depressed", "RightDropShadow", "LeftDropShadow"});
    mStatusValueMap["Audio.Dolby.DolbyDigital"] = dotted("Audio.Dolby.DolbyDigital", kOnOff);
    mStatusValueMap["Language"] = dotted("Common", {"English", "Spanish", "Portuguese"});
    mStatusValueMap["HDTV.Video.Native"] = dotted("HDTV.Video.Native", kOnOff);
    mStatusValueMap["HDTV.Video.ScreenFormat"] =
        dotted("HDTV.Video.ScreenFormat", {"Pillarbox", "Letterbox", "Original", "Stretch", "Crop"});
    mStatusValueMap["HDTV.Video.BarColor"] = dotted("HDTV.Video.BarColor", {"DarkGray", "Black", "Gray"});
    mStatusValueMap["HDTV.Video.HDMIControl"] = dotted("HDTV.Video.HDMIControl", kOnOff);
    mStatusValueMap["HDTV.TVRatio.AspectRatio"] = dotted("HDTV.TVRatio.AspectRatio", {"Standard", "Widescreen"});
    mStatusValueMap["HDTV.TVRatio.Encoding"] = dotted("HDTV.TVRatio.Encoding", {"PALM", "NTSC"});
    // The values of these three settings, such as "HDTV.TVResolutions.720p", are at the same time
    // the names of the on/off settings entered by the next loop.
    for (const char* name : {"HDTV.TVResolutions.SelectedResolution", "HDTV.TVResolutions.PreviousResolution",
                             "HDTV.TVResolutions.CurrentResolution"})
        mStatusValueMap[name] = dotted("HDTV.TVResolutions", kResolutions);
    for (const std::string& resolution : kResolutions)
        mStatusValueMap["HDTV.TVResolutions." + resolution] = commonOnOff;
    mStatusValueMap["PowerSaving.Enabled"] = dotted("PowerSaving.Enabled", kOnOff);
    mStatusValueMap["Subtitles.Language"] =
        dotted("Subtitles.Language", {"Automatic", "None", "English", "Spanish", "Portuguese", "Chinese", "French",
                                      "German", "Italian", "Japanese", "Korean", "Other", "CC1", "CC2", "CC3", "CC4"});
}

// Goes from path to tree list, then from path to broker name to broker list, and picks the tree
// word by position or by last word. A path without a tree list returns the value as it came.
std::string ConfigurationManagementService::translateToUpnpValue(const std::string& path,
                                                                 const std::string& statusValue) const
{
    const ValueLists::const_iterator upnp = mUpnpValueMap.find(path);
    if (upnp == mUpnpValueMap.end())
        return statusValue;
    const PathMap::const_iterator name = mUpnpToStatusMap.find(path);
    const std::string statusName = name == mUpnpToStatusMap.end() ? std::string() : name->second;
    const ValueLists::const_iterator status = mStatusValueMap.find(statusName);
    // Static, so that the reference below has a lasting empty list to bind to when the broker name
    // or its list is missing.
    static const std::vector<std::string> kNone;
    const std::vector<std::string>& statusList = status == mStatusValueMap.end() ? kNone : status->second;

    int index = -1;
    // With equal lengths the position carries over: "Display.CC.EdgeType.Raised" is at 2, which
    // gives "RaisedEdges".
    if (upnp->second.size() == statusList.size()) {
        index = indexOf(statusList, statusValue);
    } else if (!statusList.empty()) {
        // The position serves just to prove that the broker knows the value.
        // "Subtitles.Language.CC1" is at 12 there, while its word "CC1" is at 6 in the tree's
        // list, and 6 is the index used.
        const int position = indexOf(statusList, statusValue);
        if (position >= 0)
            index = indexOf(upnp->second, lastWord(statusValue));
    } else {
        // A path with tree words but no broker list is a fault in the tables, not in the value, so
        // it is logged at level 0 and yields an empty string.
        KZ_LOG(0, "Mismatch between status and upnp value lists for Status Key [%s] and UPnP Key [%s]",
               statusName.c_str(), path.c_str());
        return std::string();
    }
    // Reached for a value unknown to the broker's list, or known there but without a tree word,
    // such as "Subtitles.Language.French". The caller gets the dotted value back unchanged.
    if (index < 0) {
        KZ_LOG(2, "Status Value [%s] has no valid mapping for UPnP Key [%s]", statusValue.c_str(), path.c_str());
        return statusValue;
    }
    return upnp->second[static_cast<size_t>(index)];
}

// The reverse of translateToUpnpValue(), starting from the broker's name and using
// mStatusToUpnpMap to reach the path. The fallbacks are the same: no list for the name returns the
// value, no tree list returns an empty string.
std::string ConfigurationManagementService::translateToStatusValue(const std::string& name,
                                                                   const std::string& upnpValue) const
{
    const ValueLists::const_iterator status = mStatusValueMap.find(name);
    if (status == mStatusValueMap.end())
        return upnpValue;
    const PathMap::const_iterator path = mStatusToUpnpMap.find(name);
    const std::string upnpPath = path == mStatusToUpnpMap.end() ? std::string() : path->second;
    const ValueLists::const_iterator upnp = mUpnpValueMap.find(upnpPath);
    static const std::vector<std::string> kNone;
    const std::vector<std::string>& upnpList = upnp == mUpnpValueMap.end() ? kNone : upnp->second;

    int index = -1;
    if (upnpList.size() == status->second.size()) {
        index = indexOf(upnpList, upnpValue);
    } else if (!upnpList.empty()) {
        // The word must belong to the tree's list first, so "French" is not translated although
        // the broker has it. "Other", at 5 in the tree, is found at 11 and gives
        // "Subtitles.Language.Other".
        if (indexOf(upnpList, upnpValue) >= 0)
            index = indexByWord(status->second, upnpValue);
    } else {
        KZ_LOG(0, "Mismatch between status and upnp value lists for Status Key [%s] and UPnP Key [%s]",
               name.c_str(), upnpPath.c_str());
        return std::string();
    }
    if (index < 0) {
        KZ_LOG(2, "UPnP Value [%s] has no valid mapping to Status Key [%s]", upnpValue.c_str(), name.c_str());
        return upnpValue;
    }
    // The index came from this list or from one of equal length, and -1 has been handled above, so
    // it is within range.
    return status->second[static_cast<size_t>(index)];
}

// A path with a word list accepts exactly those words, case included: "Large" passes for the font
// size, "large" does not. Other paths are decided by the two path checks, without regard to the
// value.
bool ConfigurationManagementService::validateSetValue(const std::string& path, const std::string& value) const
{
    const ValueLists::const_iterator upnp = mUpnpValueMap.find(path);
    if (upnp != mUpnpValueMap.end())
        return indexOf(upnp->second, value) >= 0;
    return isValidFileSettingPath(path) || isValidSettingPath(path);
}

} // namespace pavo_kdx
