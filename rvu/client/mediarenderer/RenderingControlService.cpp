/*
 * Declares the service's state variables, binds its eight actions to methods and builds the
 * service description, all in the constructor. After that the actions work on two things: the
 * state variables and the media transfer handed in through setMediaTransfer. SetMute and the two
 * update actions first fetch the media transfer and refuse when there is none, then store their
 * arguments and pass the choice on. The getters answer from the stored variables alone and do not
 * ask the media transfer, so they work without one and report the last accepted request.
 */
#include "RenderingControlService.h"

#include "ActionT.h"
#include "kz/Log.h"

KZ_LOG_MODULE();

using namespace pavo_upnp;

namespace pavo_rvu_upnp {

// The variables come first, then the actions, whose argument strings refer to those variables by
// name, and last the calls that build the description. A variable renamed here must also be
// renamed in the argument strings and in the getVars() lookups of the actions.
RenderingControlService::RenderingControlService(LocalDevice* parent, RootDevice* root)
    : LocalService(parent, root)
{
    setServiceType(new TypeID("RenderingControl", "schemas-upnp-org", 1, false));
    setSpecVersion(1, 1);

    Vars& vars = getVars();
    // The only variable declared with the evented flag set; no action below writes to it.
    vars.push_back(Var("LastChange", "", kVarString, true));
    // Declared with the string type whatever the standard's template says:
    // nothing reads or sets them.
    for (const char* name : {"PresetNameList", "Brightness", "Contrast", "Sharpness", "RedVideoGain",
                             "GreenVideoGain", "BlueVideoGain", "RedVideoBlackLevel", "GreenVideoBlackLevel",
                             "BlueVideoBlackLevel", "ColorTemperature", "HorizontalKeystone", "VerticalKeystone"})
        vars.push_back(Var(name, "", kVarString, false));
    vars.push_back(Var("Mute", "", kVarBoolean, false));
    for (const char* name : {"Volume", "VolumeDB", "Loudness", "A_ARG_TYPE_Channel"})
        vars.push_back(Var(name, "", kVarString, false));
    vars.push_back(Var("A_ARG_TYPE_InstanceID", "0", kVarUi4, false));
    for (const char* name : {"A_ARG_TYPE_PresetName", "A_ARG_TYPE_DeviceUDN", "A_ARG_TYPE_ServiceType",
                             "A_ARG_TYPE_ServiceID", "A_ARG_TYPE_StateVariableValuePairs",
                             "A_ARG_TYPE_StateVariableList"})
        vars.push_back(Var(name, "", kVarString, false));
    // The PIDs start at 0, so a getter called before any update answers PID 0.
    vars.push_back(Var("X_AudioPID", "0", kVarUi2, false));
    vars.push_back(Var("X_AudioEncoding", "", kVarString, false));
    vars.push_back(Var("X_VideoPID", "0", kVarUi2, false));
    // The video encoding is a number, unlike the audio encoding, which is text; that is why the
    // two update actions differ in their last argument.
    vars.push_back(Var("X_VideoEncoding", "0", kVarUi1, false));

    typedef RenderingControlService S;
    // Each piece is an argument name, a colon and its state variable, and ends in a space so that
    // pieces can be joined. For SetMute the inputs become "InstanceID:A_ARG_TYPE_InstanceID
    // Channel:A_ARG_TYPE_Channel DesiredMute:Mute ".
    const std::string instance = "InstanceID:A_ARG_TYPE_InstanceID ";
    const std::string channel = "Channel:A_ARG_TYPE_Channel ";
    // The first string lists the inputs and the second the outputs. Template arguments follow the
    // method's signature, with a reference for each output, and the closing text repeats them as
    // UPnP types. A changed signature needs all of these changed together.
    addCheckedAction(
                     new ActionT2<S, unsigned int, std::string&>(this, &S::ListPresets, instance,
                                                                 "CurrentPresetNameList:PresetNameList ",
                                                                 "ListPresets"),
                     "ui4, string &");
    addCheckedAction(
                     new ActionT2<S, unsigned int, std::string>(this, &S::SelectPreset,
                                                                instance + "PresetName:A_ARG_TYPE_PresetName ", "",
                                                                "SelectPreset"),
                     "ui4, string");
    addCheckedAction(
                     new ActionT3<S, unsigned int, std::string, bool&>(this, &S::GetMute, instance + channel,
                                                                       "CurrentMute:Mute ", "GetMute"),
                     "ui4, string, bool &");
    addCheckedAction(
                     new ActionT3<S, unsigned int, std::string, bool>(this, &S::SetMute,
                                                                      instance + channel + "DesiredMute:Mute ", "",
                                                                      "SetMute"),
                     "ui4, string, bool");
    // PIDs are ui2 in the type text but travel as unsigned int in the template and in the method.
    addCheckedAction(
                     new ActionT3<S, unsigned int, unsigned int, std::string>(
                         this, &S::X_UpdateAudioSelection,
                         instance + "AudioPID:X_AudioPID AudioEncoding:X_AudioEncoding ", "",
                         "X_UpdateAudioSelection"),
                     "ui4, ui2, const string");
    addCheckedAction(
                     new ActionT3<S, unsigned int, unsigned int&, std::string&>(
                         this, &S::X_GetAudioSelection, instance,
                         "AudioPID:X_AudioPID AudioEncoding:X_AudioEncoding ", "X_GetAudioSelection"),
                     "ui4, ui2 &, string &");
    addCheckedAction(
                     new ActionT3<S, unsigned int, unsigned int, unsigned int>(
                         this, &S::X_UpdateVideoSelection,
                         instance + "VideoPID:X_VideoPID VideoEncoding:X_VideoEncoding ", "",
                         "X_UpdateVideoSelection"),
                     "ui4, ui2, ui1");
    addCheckedAction(
                     new ActionT3<S, unsigned int, unsigned int&, unsigned int&>(
                         this, &S::X_GetVideoSelection, instance,
                         "VideoPID:X_VideoPID VideoEncoding:X_VideoEncoding ", "X_GetVideoSelection"),
                     "ui4, ui2 &, ui1 &");

    // Kept at the end, once every variable and action has been added.
    makeURLs();
    makeServiceID();
    genSCPDXML();
}

RenderingControlService::~RenderingControlService() {}

void RenderingControlService::setMediaTransfer(pavo_mediatransfer::IMediaTransfer* mediaTransfer)
{
    // Actions take their own smart pointer from the holder, so an action already under way goes on
    // with the media transfer it fetched, whatever is set here meanwhile.
    mMediaTransfer.set(mediaTransfer);
}

UPnPReturn RenderingControlService::ListPresets(unsigned int, std::string&)
{
    return UPnPReturn();
}

UPnPReturn RenderingControlService::SelectPreset(unsigned int, std::string)
{
    return UPnPReturn();
}

// Instance and channel are ignored: there is one mute state, whichever channel is asked about.
UPnPReturn RenderingControlService::GetMute(unsigned int, std::string, bool& currentMute)
{
    currentMute = static_cast<bool>(static_cast<const Var&>(getVars()["Mute"]));
    return UPnPReturn();
}

// Mute is kept for GetMute only: it is not evented and not in LastChange.
UPnPReturn RenderingControlService::SetMute(unsigned int, std::string, bool desiredMute)
{
    Tolvane::SmartPtr<pavo_mediatransfer::IMediaTransfer> mediaTransfer = mMediaTransfer.get();
    // Tested before anything is stored, so a refused request leaves the old value for GetMute.
    if (!mediaTransfer)
        return noMediaTransfer();
    KZ_LOG(2, "setting mute to [%d]", desiredMute ? 1 : 0);
    // What is kept is the requested value; the outcome of mute() is not looked at.
    getVars()["Mute"] = desiredMute;
    mediaTransfer->mute(desiredMute);
    return UPnPReturn();
}

// Stores the PID and encoding as a pair for X_GetAudioSelection, then passes both on. After an
// update with PID 49 and some encoding text, the getter answers 49 and that same text until the
// next accepted update.
UPnPReturn RenderingControlService::X_UpdateAudioSelection(unsigned int, unsigned int audioPid,
                                                           std::string audioEncoding)
{
    Tolvane::SmartPtr<pavo_mediatransfer::IMediaTransfer> mediaTransfer = mMediaTransfer.get();
    if (!mediaTransfer)
        return noMediaTransfer();
    getVars()["X_AudioPID"] = audioPid;
    getVars()["X_AudioEncoding"] = audioEncoding;
    mediaTransfer->updateAudioSelection(audioPid, audioEncoding);
    return UPnPReturn();
}

UPnPReturn RenderingControlService::X_GetAudioSelection(unsigned int, unsigned int& audioPid,
                                                        std::string& audioEncoding)
{
    // Bound as const so that the lookups below use the read-only subscript and cannot change the
    // variables.
    const Vars& vars = getVars();
    audioPid = static_cast<unsigned int>(vars["X_AudioPID"]);
    audioEncoding = static_cast<const std::string&>(vars["X_AudioEncoding"]);
    return UPnPReturn();
}

// The encoding number is only kept; the media transfer takes the PID.
UPnPReturn RenderingControlService::X_UpdateVideoSelection(unsigned int, unsigned int videoPid,
                                                           unsigned int videoEncoding)
{
    Tolvane::SmartPtr<pavo_mediatransfer::IMediaTransfer> mediaTransfer = mMediaTransfer.get();
    if (!mediaTransfer)
        return noMediaTransfer();
    getVars()["X_VideoPID"] = videoPid;
    getVars()["X_VideoEncoding"] = videoEncoding;
    // The second argument is where the audio call passes its encoding text; video has only a
    // number, so it stays empty.
    mediaTransfer->updateVideoSelection(videoPid, "");
    return UPnPReturn();
}

UPnPReturn RenderingControlService::X_GetVideoSelection(unsigned int, unsigned int& videoPid,
                                                        unsigned int& videoEncoding)
{
    // Both values are numbers here, so both are converted the same way. The encoding answered is
    // the one last stored, though the media transfer was never given it.
    const Vars& vars = getVars();
    videoPid = static_cast<unsigned int>(vars["X_VideoPID"]);
    videoEncoding = static_cast<unsigned int>(vars["X_VideoEncoding"]);
    return UPnPReturn();
}

} // namespace pavo_rvu_upnp
