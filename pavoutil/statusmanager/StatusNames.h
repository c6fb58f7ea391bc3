/*
 * Gives the broker and its peers one set of compile-time strings, so that a status, timer, counter
 * or event is named by a constant instead of retyped text. The constants hold no values; those
 * live in the broker, which starts its statuses from kDefaultStatus at the end. Keys that have a
 * row there stand in the same order as the rows, from kKZVersion to kLowRSSIHistory, so the two
 * lists can be compared side by side. A new status with a default needs a constant, a row and a
 * higher number in the static_assert; every other name needs its constant alone.
 */
#pragma once

// The names that every process of the box shares for statuses, timers,
// counters and events. A status exists once somebody posts it (or the broker
// loads its default below), a timer or counter once somebody names it, and an
// event only while it is being delivered; nothing registers these names.
//
// Keys are matched byte for byte. Several carry a trailing colon or an odd
// spelling ("Wifi Network Initalized", "EDID Override Dobly") that every
// peer repeats letter for letter, so never "fix" a literal here.
//
// Identifiers are the words of the text joined, each with its first letter
// raised: "IP Address (DHCP):" is kIPAddressDHCP. The one clash is spelled
// out where it occurs.

namespace pavo_status {

// Status keys, grouped by their default value.
inline constexpr char kKZVersion[] = "KZ version";
// Each constant is an array, so sizeof counts the closing zero byte: 8 here for the 7 characters
// of "KZ date". Two of them compared with == compare addresses, not text; turn one side into a
// std::string, or use strcmp.
inline constexpr char kKZDate[] = "KZ date";
inline constexpr char kBootImage[] = "Boot image:";
inline constexpr char kClientReceiver[] = "Client Receiver:";
inline constexpr char kSoftware[] = "Software:";
inline constexpr char kClientServerStatus[] = "Client-Server Status:";
inline constexpr char kClientConnectionType[] = "Client Connection Type";
inline constexpr char kTimeOffset[] = "Time Offset";
inline constexpr char kSelectedServer[] = "Selected Server";
inline constexpr char kConnectionMode[] = "Connection Mode";
inline constexpr char kPrimarySSID[] = "Primary SSID";
inline constexpr char kSecondarySSID[] = "Secondary SSID";
inline constexpr char kWirelessConnectionError[] = "Wireless Connection Error";
inline constexpr char kKDXBlobUris[] = "KDX Blob Uris";
inline constexpr char kEEDIDDumpFilePath[] = "EEDID Dump File Path";
// From here to kWifiCongestion the default is "0", 26 rows in all. It is text like every status
// value, and a reader cannot tell a posted "0" from one that nobody has posted yet.
inline constexpr char kHardwareRevisionID[] = "HardwareRevisionID";
// The report label, beside the plain "HardwareRevisionID" above.
inline constexpr char kHardwareRevisionIDLabel[] = "Hardware revision ID:";
inline constexpr char kVXCMajorVersion[] = "VXC Major version";
inline constexpr char kInternalTemp[] = "Internal Temp:";
inline constexpr char kCamID[] = "CamID";
inline constexpr char kVAZSerialNum[] = "VAZSerialNum";
inline constexpr char kClientConnectionFailures[] = "Client Connection Failures";
inline constexpr char kConnectionSpeed[] = "Connection Speed";
inline constexpr char kRxBytes[] = "Rx bytes";
inline constexpr char kTxBytes[] = "Tx bytes";
inline constexpr char kClientUptime[] = "Client uptime";
inline constexpr char kClientHistoricalRSSIAverage[] = "Client Historical RSSI Average";
inline constexpr char kClientHistoricalRSSIMin[] = "Client Historical RSSI Min";
inline constexpr char kClientHistoricalRSSIMax[] = "Client Historical RSSI Max";
inline constexpr char kNetworkMinUptime[] = "Network Min Uptime";
inline constexpr char kNetworkMaxUptime[] = "Network Max Uptime";
inline constexpr char kSNR[] = "SNR";
inline constexpr char kChannel[] = "Channel";
inline constexpr char kDisconnections[] = "Disconnections";
inline constexpr char kNumberOfAvailableTNQInRange[] = "Number of available TNQ in range";
inline constexpr char kRSSIOfStrongestNetwork[] = "RSSI of strongest network";
inline constexpr char kRSSIOfStrongestPrimarySSID[] = "RSSI of strongest primary SSID";
inline constexpr char kRSSIOfStrongestSecondarySSID[] = "RSSI of strongest secondary SSID";
inline constexpr char kServerSerialNumber[] = "Server Serial Number";
inline constexpr char kSoftwareDownloadCount[] = "Software Download Count";
inline constexpr char kWifiCongestion[] = "Wifi Congestion";
// This key and the next two start as "0x0", so the minor version starts in another form than the
// major version, which starts as "0". A decimal parse of "0x0" stops at the x; a parser that
// detects the base, such as strtol with base 0, reads it whole.
inline constexpr char kVXCMinorVersion[] = "VXC Minor version";
inline constexpr char kLastSoftwareDownload[] = "Last Software Download";
inline constexpr char kLastRemoteKey[] = "Last Remote Key";
// The default is the word "debug", so a reader has to expect text here and not a number.
inline constexpr char kBuildVersion[] = "BuildVersion:";
// This key is also the beginning of "Connection Speed", "Connection Mode", "Connection Security"
// and "Connection Failure History". Compare whole keys: a test for the prefix would take those
// four as well.
inline constexpr char kConnection[] = "Connection";
inline constexpr char kCECTVOn[] = "CEC TV On";
// Starts as "Common.NotConnected", while kNetworkConnectivity starts as "Network Not Connected"
// and the Interface Connectivity keys as "Interface Not Connected". A check for the unconnected
// state has to use the wording that belongs to its own key.
inline constexpr char kClientConnectionStatus[] = "Client Connection Status";
inline constexpr char kStreamType[] = "Stream Type";
inline constexpr char kMediaState[] = "Media State";
inline constexpr char kIPAddressDHCP[] = "IP Address (DHCP):";
inline constexpr char kIPAddressAutoIP[] = "IP Address (AutoIP):";
inline constexpr char kIPAddressMoCA[] = "IP Address (MoCA):";
inline constexpr char kIPAddressEthernet[] = "IP Address (Ethernet):";
inline constexpr char kIPAddressWireless[] = "IP Address (Wireless):";
inline constexpr char kLocalAddressUsedToConnectToServer[] = "Local Address Used To Connect To Server";
inline constexpr char kSignalQualityMoCA[] = "Signal Quality (MoCA)";
inline constexpr char kSignalQualityWireless[] = "Signal Quality (Wireless)";
// Unlike the MoCA and Wireless keys, which start as "Signal Lost", this one starts as "Signal
// Quality Normal". Before the first post it therefore reads as a good signal although
// kInterfaceConnectivityEthernet still starts as "Interface Not Connected"; read the two together.
inline constexpr char kSignalQualityEthernet[] = "Signal Quality (Ethernet)";
inline constexpr char kInterfaceConnectivityMoCA[] = "Interface Connectivity (MoCA)";
inline constexpr char kInterfaceConnectivityEthernet[] = "Interface Connectivity (Ethernet)";
inline constexpr char kInterfaceConnectivityWireless[] = "Interface Connectivity (Wireless)";
inline constexpr char kNetworkConnectivity[] = "Network Connectivity";
inline constexpr char kClientSignalStrength[] = "Client Signal Strength";
// Starts as "WirelessInfo.None" like the key above, whereas the other RSSI keys, such as
// kRSSIOfStrongestNetwork, start as "0". Code that converts RSSI statuses to numbers has to cope
// with a word here.
inline constexpr char kTheRSSIOfConnectedTNQ[] = "The RSSI of connected TNQ";
// The default "XX:XX:XX:XX:XX:XX" has the 17 characters of a colon-separated MAC address, so a
// length check accepts it. Only a check for hexadecimal digits, or a comparison with the default,
// tells it from a real address.
inline constexpr char kAPMACAddress[] = "AP MAC Address";
// The default "0 dBm" carries its unit inside the value, unlike the plain "0" of the numeric
// statuses. Converting the whole text to a number fails unless the unit is cut off first.
inline constexpr char kAccessPointSignalStrength[] = "Access Point Signal Strength";
// Starts as the word "None", not as an empty string, so a network that is itself called None looks
// the same as no network at all.
inline constexpr char kNetworkName[] = "Network Name";
inline constexpr char kConnectionSecurity[] = "Connection Security";
// Negative answers have several spellings among the defaults: "Common.No" for this key and the
// next two, "Common.False" from kServerFoundStatus to kRVU2StrokeText, "No" for
// kSoftwareDownloadIgnored and "False" for kInStandby. They are not interchangeable, because a
// comparison sees only the bytes; take the spelling from the row of the key in question.
inline constexpr char kWifiNetworkInitalized[] = "Wifi Network Initalized";
inline constexpr char kWirelessSurveyMode[] = "Wireless Survey Mode";
inline constexpr char kRVUTVStatus[] = "RVUTV Status";
inline constexpr char kFrontPanelStatusColor[] = "Front Panel Status Color";
inline constexpr char kNetworkUptime[] = "Network Uptime";
inline constexpr char kMoCACheckStatus[] = "MoCA Check Status";
inline constexpr char kCurrentServerStatus[] = "Current Server Status";
inline constexpr char kServerFoundStatus[] = "Server Found Status";
inline constexpr char kHDMIPlug[] = "HDMI Plug";
// The leading k is what makes this a legal identifier, since a C++ name cannot begin with the
// digit 4.
inline constexpr char k4KTVConnected[] = "4K TV connected";
inline constexpr char k4KContentOnNON4KTVOSD[] = "4K Content on NON-4K TV OSD";
inline constexpr char kRVU2Shadows[] = "RVU2 Shadows";
inline constexpr char kRVU2StrokeText[] = "RVU2 StrokeText";
inline constexpr char kSoftwareDownloadIgnored[] = "Software Download Ignored";
inline constexpr char kVideoResolution[] = "Video Resolution";
// This key and the next start as the sentence "Server does not support feature". A reader that
// expects a short yes or no has to handle that whole text as the state before the first post.
inline constexpr char kDoubleBuffering[] = "Double Buffering";
inline constexpr char kCommandBuffers[] = "Command Buffers";
inline constexpr char kKDXReportingInterval[] = "KDX Reporting Interval";
inline constexpr char kInStandby[] = "In Standby";
// The key and its default share their beginning: the value is "HDTV.TVResolutions.480p". Dots,
// like blanks, hyphens and colons, drop out of the identifier, which is how "HDTV.TV" becomes
// HDTVTV.
inline constexpr char kHDTVTVResolutionsCurrentResolution[] = "HDTV.TVResolutions.CurrentResolution";
inline constexpr char kCECCapability[] = "CEC Capability";
inline constexpr char kCECTVActiveSource[] = "CEC TV Active Source";
// The three override keys share the default "EDID Override Disabled". The value does not say which
// override it belongs to, so code that passes it on has to keep the key with it.
inline constexpr char kEDIDOverrideDobly[] = "EDID Override Dobly";
inline constexpr char kEDIDOverride1080p[] = "EDID Override 1080p";
inline constexpr char kEDIDOverride2160p[] = "EDID Override 2160p";
// The 15 history keys from here to kLowRSSIHistory start as "[]", an empty JSON array and not an
// empty string. A reader can thus parse the value before the first entry exists; parseJson would
// refuse empty text.
inline constexpr char kConnectionFailureHistory[] = "Connection Failure History";
inline constexpr char kDemuxBufferHistory[] = "Demux Buffer History";
inline constexpr char kPavoAbortHistory[] = "Pavo Abort History";
inline constexpr char kPavoSegfaultHistory[] = "Pavo Segfault History";
inline constexpr char kRVUCommandFailureHistory[] = "RVU Command Failure History";
inline constexpr char kDroppedKeyHistory[] = "Dropped Key History";
inline constexpr char kMSearchNoResponseHistory[] = "MSearch No Response History";
inline constexpr char kUPnPFailureHistory[] = "UPnP Failure History";
inline constexpr char kServerDisconnectHistory[] = "Server Disconnect History";
inline constexpr char kSocketHealthErrorHistory[] = "Socket Health Error History";
inline constexpr char kAudioDecoderErrorHistory[] = "Audio Decoder Error History";
inline constexpr char kVideoDecoderErrorHistory[] = "Video Decoder Error History";
inline constexpr char kMediaStreamDefinitionHistory[] = "Media Stream Definition History";
inline constexpr char kMediaStateHistory[] = "Media State History";
inline constexpr char kLowRSSIHistory[] = "Low RSSI History";

// Status keys of the media transfer; they start empty (no default row).
inline constexpr char kAbrStreamStatus[] = "Abr.Stream.Status";
inline constexpr char kInstallerWindowBitrate[] = "InstallerWindow.Bitrate";
inline constexpr char kSubtitlesConfigured[] = "Subtitles.Configured";
inline constexpr char kAudioMapPIDs[] = "Audio.Map.PIDs";
inline constexpr char kDisplayCCSubtitlePIDs[] = "Display.CC.Subtitle.PIDs";
inline constexpr char kDisplayCCAvailableCCServices[] = "Display.CC.AvailableCCServices";
inline constexpr char kSubtitlesType[] = "Subtitles.Type";
inline constexpr char kDisplayCCCurrentSubtitlePID[] = "Display.CC.Current.Subtitle.PID";
inline constexpr char kSubtitlesLanguageCurrentLanguage[] = "Subtitles.Language.Current.Language";
// "Subtitles.Type" values: the caption kind that runs.
inline constexpr char kDisplayCCServiceTypeSBTVD[] = "Display.CC.Service.Type.SBTVD";
inline constexpr char kDisplayCCServiceType708[] = "Display.CC.Service.Type.708";
inline constexpr char kDisplayCCServiceTypeDVB[] = "Display.CC.Service.Type.DVB";
inline constexpr char kDisplayCCServiceType608[] = "Display.CC.Service.Type.608";
// Ends in the same digits as kDisplayCCServiceType608, as the 708 pair does. Compare the complete
// value: a test for the ending "608" cannot tell the two kinds apart.
inline constexpr char kDisplayCCServiceTypeSUB608[] = "Display.CC.Service.Type.SUB608";
inline constexpr char kDisplayCCServiceTypeSUB708[] = "Display.CC.Service.Type.SUB708";
// Keys again from here. The six constants above are values for kSubtitlesType; posted as a key,
// one of them would simply become another status, because no list of permitted names stops it.
inline constexpr char kAudioCurrentLanguage[] = "Audio.Current.Language";
inline constexpr char kAudioDefaultLanguage[] = "Audio.Default.Language";

// Status keys of the remote UI; they start empty (no default row).
inline constexpr char kDisplayVideoWindow[] = "Display.Video.Window";

// Statuses the local UI's information screens post or read; they start
// empty (no default row).
inline constexpr char kDataProviderUpdateMode[] = "Data Provider Update Mode";
inline constexpr char kAccessCardNumber[] = "Access Card Number";

// Named timers and counters, kept by the broker.
inline constexpr char kUptimeTimer[] = "Uptime Timer";
inline constexpr char kConnectedTimer[] = "Connected Timer";
inline constexpr char kLowRSSITimer[] = "Low RSSI Timer";
// A counter travels with an unsigned 32-bit value (see Counter in StatusTypes.h), not as status
// text, so it cannot go below 0 or above 4294967295.
inline constexpr char kWifiErrorCounter[] = "Wifi Error Counter";

// Events: supervision, power and update.
inline constexpr char kIPCPavoAliveEvent[] = "IPC Pavo Alive Event";
inline constexpr char kIPCPingPavoEvent[] = "IPC Ping Pavo Event";
inline constexpr char kIPCEnterHibernationEvent[] = "IPC Enter Hibernation Event";
inline constexpr char kIPCExitHibernationEvent[] = "IPC Exit Hibernation Event";
inline constexpr char kIPCEnterLowPowerEvent[] = "IPC Enter Low Power Event";
inline constexpr char kIPCEnterLowPowerResponseEvent[] = "IPC Enter Low Power Response Event";
inline constexpr char kIPCCommandExitLowPowerEvent[] = "IPC Command Exit Low Power Event";
// The prefix "IPC" belongs to the name where it appears, and this event and the next do not have
// it. Nothing is left to ask for once the event has been delivered; a process that starts later
// has to look at a status such as kInStandby.
inline constexpr char kEnterStandbyEvent[] = "Enter Standby Event";
inline constexpr char kExitStandbyEvent[] = "Exit Standby Event";
inline constexpr char kIPCServerSelectEvent[] = "IPC Server Select Event";
inline constexpr char kIPCServerDisconnectEvent[] = "IPC Server Disconnect Event";
inline constexpr char kIPCClearDownloadCountEvent[] = "IPC Clear Download Count Event";
inline constexpr char kSoftwareDownloadCountClearedEvent[] = "Software Download Count Cleared Event";
// The spelling "Avaliable" is part of the name, here and in the urgent event below, and the
// identifiers copy it. If one peer corrected it, that peer would post or await an event that the
// others do not know, and no error would show it.
inline constexpr char kIPCUpdateAvaliableEvent[] = "IPC Update Avaliable Event";
inline constexpr char kIPCUrgentUpdateAvaliableEvent[] = "IPC Urgent Update Avaliable Event";
inline constexpr char kIPCUpdateAcceptedEvent[] = "IPC Update Accepted Event";
inline constexpr char kIPCUpdateDeclinedEvent[] = "IPC Update Declined Event";
inline constexpr char kIPCWirelessBusyEvent[] = "IPC Wireless Busy Event";
inline constexpr char kIPCWirelessFreeEvent[] = "IPC Wireless Free Event";
inline constexpr char kIPCStartWatchdogEvent[] = "IPC Start Watchdog Event";
inline constexpr char kIPCStopWatchdogEvent[] = "IPC Stop Watchdog Event";
inline constexpr char kIPCWatchdogRebootEvent[] = "IPC Watchdog Reboot Event";
inline constexpr char kIPCPingUpdaterEvent[] = "IPC Ping Updater Event";
inline constexpr char kIPCUpdaterAliveEvent[] = "IPC Updater Alive Event";
inline constexpr char kIPCWatchdogStoppingEvent[] = "IPC Watchdog Stopping Event";
inline constexpr char kIPCWatchdogStoppingResponseEvent[] = "IPC Watchdog Stopping Response Event";
inline constexpr char kIPCTaplineHandleKeyEvent[] = "IPC Tapline Handle Key Event";
inline constexpr char kInitialUpdatedSystemTimeEvent[] = "Initial Updated System Time Event";

// Events: media, captions, settings refresh and diagnostics.
inline constexpr char kMediaStateEvent[] = "Media State Event";
inline constexpr char kMediaStreamDefinitionEvent[] = "Media Stream Definition Event";
inline constexpr char kNewStreamEvent[] = "New Stream Event";
inline constexpr char kVideoStreamingEvent[] = "Video Streaming Event";
inline constexpr char kStreamFrozenEvent[] = "Stream Frozen Event";
inline constexpr char kClearSubtitleMapEvent[] = "Clear Subtitle Map Event";
// The four refresh events are separate names. Since matching covers the whole name, a listener has
// to ask for each one it needs; "Settings Refresh" alone matches none of them.
inline constexpr char kSettingsRefreshStartedEvent[] = "Settings Refresh Started Event";
inline constexpr char kSettingsRefreshApplyEvent[] = "Settings Refresh Apply Event";
inline constexpr char kSettingsRefreshCompletedEvent[] = "Settings Refresh Completed Event";
inline constexpr char kSettingsRefreshErrorEvent[] = "Settings Refresh Error Event";
inline constexpr char kKDXTrackedParameterEvent[] = "KDX Tracked Parameter Event";
inline constexpr char kWriteKDXBlobEvent[] = "Write KDX Blob Event";
inline constexpr char kKDXBlobUpdatedEvent[] = "KDX Blob Updated Event";
inline constexpr char kSyslogUrisUpdatedEvent[] = "Syslog Uris Updated Event";
inline constexpr char kUSBHotplugDetectedEvent[] = "USB Hotplug Detected Event";

// A status key with the value the broker starts from and resets it to.
struct DefaultStatus
{
    // Points at one of the constants above, which last as long as the program: nobody frees it,
    // and a copied row stays valid.
    const char* key;
    // Text even where it looks like a number, and "" rather than null when there is nothing to
    // say, because building a std::string from a null pointer is undefined. A row with "" still
    // differs from no row: its key exists in the broker from the start, before anybody posts it.
    const char* value;
};

// The broker's status store starts from these rows, then the setting
// defaults; a key without a row starts (and resets to) the empty string.
inline constexpr DefaultStatus kDefaultStatus[] = {
    {kKZVersion, ""},
    {kKZDate, ""},
    {kBootImage, ""},
    {kClientReceiver, ""},
    {kSoftware, ""},
    {kClientServerStatus, ""},
    {kClientConnectionType, ""},
    {kTimeOffset, ""},
    {kSelectedServer, ""},
    {kConnectionMode, ""},
    {kPrimarySSID, ""},
    {kSecondarySSID, ""},
    {kWirelessConnectionError, ""},
    {kKDXBlobUris, ""},
    {kEEDIDDumpFilePath, ""},
    {kHardwareRevisionID, "0"},
    {kHardwareRevisionIDLabel, "0"},
    {kVXCMajorVersion, "0"},
    {kInternalTemp, "0"},
    {kCamID, "0"},
    {kVAZSerialNum, "0"},
    {kClientConnectionFailures, "0"},
    {kConnectionSpeed, "0"},
    {kRxBytes, "0"},
    {kTxBytes, "0"},
    {kClientUptime, "0"},
    {kClientHistoricalRSSIAverage, "0"},
    {kClientHistoricalRSSIMin, "0"},
    {kClientHistoricalRSSIMax, "0"},
    {kNetworkMinUptime, "0"},
    {kNetworkMaxUptime, "0"},
    {kSNR, "0"},
    {kChannel, "0"},
    {kDisconnections, "0"},
    {kNumberOfAvailableTNQInRange, "0"},
    {kRSSIOfStrongestNetwork, "0"},
    {kRSSIOfStrongestPrimarySSID, "0"},
    {kRSSIOfStrongestSecondarySSID, "0"},
    {kServerSerialNumber, "0"},
    {kSoftwareDownloadCount, "0"},
    {kWifiCongestion, "0"},
    {kVXCMinorVersion, "0x0"},
    {kLastSoftwareDownload, "0x0"},
    {kLastRemoteKey, "0x0"},
    {kBuildVersion, "debug"},
    {kConnection, "Unknown"},
    {kCECTVOn, "Unknown"},
    {kClientConnectionStatus, "Common.NotConnected"},
    {kStreamType, "No Stream"},
    {kMediaState, "No Media"},
    {kIPAddressDHCP, "0.0.0.0"},
    {kIPAddressAutoIP, "0.0.0.0"},
    {kIPAddressMoCA, "0.0.0.0"},
    {kIPAddressEthernet, "0.0.0.0"},
    {kIPAddressWireless, "0.0.0.0"},
    {kLocalAddressUsedToConnectToServer, "0.0.0.0"},
    {kSignalQualityMoCA, "Signal Lost"},
    {kSignalQualityWireless, "Signal Lost"},
    {kSignalQualityEthernet, "Signal Quality Normal"},
    {kInterfaceConnectivityMoCA, "Interface Not Connected"},
    {kInterfaceConnectivityEthernet, "Interface Not Connected"},
    {kInterfaceConnectivityWireless, "Interface Not Connected"},
    {kNetworkConnectivity, "Network Not Connected"},
    {kClientSignalStrength, "WirelessInfo.None"},
    {kTheRSSIOfConnectedTNQ, "WirelessInfo.None"},
    {kAPMACAddress, "XX:XX:XX:XX:XX:XX"},
    {kAccessPointSignalStrength, "0 dBm"},
    {kNetworkName, "None"},
    {kConnectionSecurity, "None"},
    {kWifiNetworkInitalized, "Common.No"},
    {kWirelessSurveyMode, "Common.No"},
    {kRVUTVStatus, "Common.No"},
    {kFrontPanelStatusColor, "Blink"},
    {kNetworkUptime, "XX Days, XX Hours, XX minutes"},
    {kMoCACheckStatus, "linkDown"},
    {kCurrentServerStatus, "No Server"},
    {kServerFoundStatus, "Common.False"},
    {kHDMIPlug, "Common.False"},
    {k4KTVConnected, "Common.False"},
    {k4KContentOnNON4KTVOSD, "Common.False"},
    {kRVU2Shadows, "Common.False"},
    {kRVU2StrokeText, "Common.False"},
    {kSoftwareDownloadIgnored, "No"},
    {kVideoResolution, "Resolution=2"},
    {kDoubleBuffering, "Server does not support feature"},
    {kCommandBuffers, "Server does not support feature"},
    {kKDXReportingInterval, "15"},
    {kInStandby, "False"},
    {kHDTVTVResolutionsCurrentResolution, "HDTV.TVResolutions.480p"},
    {kCECCapability, "OneTouchPlay"},
    {kCECTVActiveSource, "X.X.X.X"},
    {kEDIDOverrideDobly, "EDID Override Disabled"},
    {kEDIDOverride1080p, "EDID Override Disabled"},
    {kEDIDOverride2160p, "EDID Override Disabled"},
    {kConnectionFailureHistory, "[]"},
    {kDemuxBufferHistory, "[]"},
    {kPavoAbortHistory, "[]"},
    {kPavoSegfaultHistory, "[]"},
    {kRVUCommandFailureHistory, "[]"},
    {kDroppedKeyHistory, "[]"},
    {kMSearchNoResponseHistory, "[]"},
    {kUPnPFailureHistory, "[]"},
    {kServerDisconnectHistory, "[]"},
    {kSocketHealthErrorHistory, "[]"},
    {kAudioDecoderErrorHistory, "[]"},
    {kVideoDecoderErrorHistory, "[]"},
    {kMediaStreamDefinitionHistory, "[]"},
    {kMediaStateHistory, "[]"},
    {kLowRSSIHistory, "[]"},
};

// Whole table size divided by the size of one row. With 8-byte pointers a row takes 16 bytes, so
// 1744 / 16 gives 109; the result is the same for any pointer size.
inline constexpr unsigned kDefaultStatusCount = sizeof(kDefaultStatus) / sizeof(kDefaultStatus[0]);
// Stops the build when a row is added or dropped without changing the number, so a new default
// takes it to 110. Only rows are counted: a key entered twice in place of another still passes, so
// compare the keys as well.
static_assert(kDefaultStatusCount == 109, "one row per status key with a default");

} // namespace pavo_status
