/*
 * Builds a two-column table of labels and values and keeps its wireless part current. The
 * constructor fixes the number of rows: the general ones first, then, on boxes with Wi-Fi, one for
 * each kWireless entry. The parts are fed differently: getInfo with refresh pulls the general
 * values in one pass over kGeneral, while notifyStatusChanged writes wireless values as they
 * arrive. Both change mInfo in place, and the listener gets only a call after each batch, with no
 * data. Row numbers follow from the order of the two tables, so the tables and the code that
 * indexes them must change together.
 */
#include "DebugClientInfo.h"

#include "ISettingsManager.h"
#include "LocalUI.h"
#include "StatusManager.h"

#include "IOutputService.h"
#include "IRenderingService.h"
#include "kz/Log.h"
#include "pavocommon/StringManager.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <cstdio>
#include <cstdlib>

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

enum class Source { Status, Setting, Server, Resolution, Heading };
// The condition under which an entry gets a row. An entry that fails it is skipped and leaves no
// gap.
enum class When { Always, Locale2, OtherLocale, NoPidCaptioning, PidCaptioning };

struct GeneralEntry {
    // A status name or a setting path, depending on source. Server, Resolution and Heading entries
    // get their value without it.
    const char* key;
    const char* label;
    Source source;
    When when;
};

// Table order is display order. The two ClosedCaptioning entries have opposite conditions, so
// exactly one of them is shown. A new entry also needs room in the row counts set by the
// constructor.
const GeneralEntry kGeneral[] = {
    {"Client Receiver:", "MoreInfoWindow.ClientReceiver", Source::Status, When::Always},
    {"Software:", "MoreInfoWindow.Software", Source::Status, When::Always},
    {"VAZSerialNum", "MoreInfoWindow.VAZSerial", Source::Status, When::Locale2},
    {"CamID", "MoreInfoWindow.AccessCard", Source::Status, When::Locale2},
    {"", "MoreInfoWindow.Network", Source::Heading, When::Always},
    {"IP Address (DHCP):", "MoreInfoWindow.IpAddressDHCP", Source::Status, When::Always},
    {"IP Address (AutoIP):", "MoreInfoWindow.IpAddressAutoIP", Source::Status, When::Always},
    {"MoreInfoWindow.ClientMacAddress", "MoreInfoWindow.MacAddress", Source::Status, When::Always},
    {"", "MoreInfoWindow.ClientServerStatus", Source::Server, When::Always},
    {"", "MoreInfoWindow.HDTV", Source::Heading, When::Always},
    {"HDTV.TVRatio.AspectRatio", "MoreInfoWindow.TVRatio", Source::Setting, When::Always},
    {"", "MoreInfoWindow.TVResolution", Source::Resolution, When::Always},
    {"HDTV.TVRatio.Encoding", "MoreInfoWindow.TVEncoding", Source::Setting, When::Locale2},
    {"HDTV.Video.HDMIControl", "MoreInfoWindow.HDMIControl", Source::Setting, When::OtherLocale},
    {"HDTV.Video.Native", "MoreInfoWindow.Native", Source::Setting, When::Always},
    {"HDTV.Video.ScreenFormat", "MoreInfoWindow.ScreenFormat", Source::Setting, When::Always},
    {"HDTV.Video.BarColor", "MoreInfoWindow.BarColor", Source::Setting, When::Always},
    {"RCS.IRRFSetup.Option", "MoreInfoWindow.RemoteControl", Source::Status, When::Always},
    {"Audio.Dolby.DolbyDigital", "MoreInfoWindow.DolbyDigital", Source::Setting, When::Always},
    {"Display.CC.Captioning", "MoreInfoWindow.ClosedCaptioning", Source::Setting, When::NoPidCaptioning},
    {"Subtitles.Language", "MoreInfoWindow.ClosedCaptioning", Source::Setting, When::PidCaptioning},
};

// Section headings are entries 4 and 9.
bool isHeading(const GeneralEntry& entry)
{
    return entry.source == Source::Heading;
}

// The label comes first here and the key second, the reverse of GeneralEntry.
struct WirelessRow {
    const char* label;
    const char* key;
};

// An entry's position is both its row within the wireless section and its index in mWirelessKeys.
// Reordering the table means adjusting kRssiMinRow and kRssiMaxRow, and notifyStatusChanged
// compares some of these keys literally.
const WirelessRow kWireless[] = {
    {"WirelessInfo.APMACAddress", "AP MAC Address"},
    {"WirelessInfo.APSignalStrength", "The RSSI of connected TNQ"},
    {"WirelessInfo.APHistoricalRSSMin", "Client Historical RSSI Min"},
    {"WirelessInfo.APHistoricalRSSMax", "Client Historical RSSI Max"},
    {"WirelessInfo.APHistoricalRSSIAverage", "Client Historical RSSI Average"},
    {"WirelessInfo.ClientConnectionStatus", "Client Connection Status"},
    {"WirelessInfo.NetworkUptime", "Network Uptime"},
    {"WirelessInfo.NetworkName", "Network Name"},
    {"WirelessInfo.SNR", "SNR"},
    {"WirelessInfo.Channel", "Channel"},
    {"WirelessInfo.ConnectionMode", "Connection Mode"},
    {"WirelessInfo.ConnectionSecurity", "Connection Security"},
    {"WirelessInfo.Disconnections", "Client Connection Failures"},
    {"WirelessInfo.ConnectionSpeed", "Connection Speed"},
    {"WirelessInfo.RSSIStrongestNetwork", "RSSI of strongest network"},
    {"WirelessInfo.NumbTNQsInRange", "Number of available TNQ in range"},
    {"WirelessInfo.ClientConnectionType", "Client Connection Type"},
    {"WirelessInfo.APSignalStrengthLevel", "Access Point Signal Strength"},
    {"WirelessInfo.RxBytes", "Rx bytes"},
    {"WirelessInfo.TxBytes", "Tx bytes"},
};
constexpr size_t kWirelessRows = sizeof kWireless / sizeof kWireless[0];
constexpr size_t kRssiMinRow = 2;
constexpr size_t kRssiMaxRow = 3;
// The formatted wireless values fit this, the terminator included.
constexpr size_t kFormattedSize = 50;

// Leading blanks and a sign, then digits; no digit reads as 0. The figure
// comes from the radio, so it is clamped rather than trusted to fit.
long long leadingInteger(const std::string& text)
{
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    // Either sign is stepped over, but only a minus makes the result negative.
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Digits are taken only while the value is below 10^12, so it ends with at most 13 digits
        // and cannot overflow. Later digits are dropped: 12345678901234 gives 1234567890123.
        if (value < 1000000000000LL)
            value = value * 10 + (*p - '0');
    }
    return negative ? -value : value;
}

} // namespace

DebugClientInfo::DebugClientInfo(LocalUI* localUI)
    : ClientInfo(localUI), mFirstWirelessRow(0), mHasWifi(Tolvane::Q600BcmPlatformSettings().hasWifi()),
      mListener(nullptr)
{
    for (const WirelessRow& row : kWireless)
        mWirelessKeys.push_back(row.key);
    // These two have no row of their own. They sit at indices 20 and 21, just past the 20 wireless
    // rows, which is how notifyStatusChanged recognises them; their order decides which goes with
    // the minimum and which with the maximum.
    mWirelessKeys.push_back("Network Min Uptime");
    mWirelessKeys.push_back("Network Max Uptime");
    for (const GeneralEntry& entry : kGeneral)
        mGeneralKeys.push_back(entry.key);
    mWirelessSubscription = mWirelessKeys;

    // The counts must cover every general entry that can appear at once: 19 with locale 2 and 17
    // otherwise, since one captioning entry is always left out. Rows beyond those stay blank.
    const size_t generalRows = Tolvane::Q600BcmPlatformSettings().getLocale() == 2 ? 21 : 18;
    mInfo.assign(generalRows, ClientDisplayRow(2));
    if (mHasWifi) {
        // This offset stays valid because later refreshes fill rows without adding or removing
        // them.
        mFirstWirelessRow = mInfo.size();
        mInfo.resize(mInfo.size() + kWirelessRows, ClientDisplayRow(2));
    }
    getInfo(true);
    if (mHasWifi) {
        for (size_t i = 0; i < kWirelessRows; ++i) {
            ClientDisplayRow& row = mInfo[mFirstWirelessRow + i];
            row[0].text = kWireless[i].label;
            row[0].translate = true;
            row[1].text = "0";
        }
    }
}

DebugClientInfo::~DebugClientInfo()
{
    // Ends the status registration if a listener is still set, so that the status manager does not
    // keep a pointer to a destroyed object.
    setInfoListener(nullptr);
}

void DebugClientInfo::setInfoListener(IInfoListener* listener)
{
    StatusManager* status = StatusManager::getInstance(false);
    // Registration follows the change between null and non-null, so replacing one listener with
    // another keeps the existing registration. Without a local UI or its thread the listener is
    // stored but no statuses are followed.
    if (listener && !mListener && mLocalUI && mLocalUI->getLUIThread()) {
        status->registerListener(this, mLocalUI->getLUIThread());
        status->registerForStatus(this, mWirelessSubscription);
    } else if (!listener && mListener) {
        status->unregisterListener(this);
    }
    mListener = listener;
}

ClientDisplayInfo& DebugClientInfo::getInfo(bool refresh)
{
    if (refresh)
        refreshGeneralRows();
    // The caller gets the table itself, not a copy, so later refreshes and status changes show
    // through the reference.
    return mInfo;
}

std::string DebugClientInfo::text(const std::string& key)
{
    return pavo_common::StringManager::getSingleton()->requestString(key);
}

std::string DebugClientInfo::outputResolution()
{
    pavo_rendering::IRenderingService* rendering = mLocalUI ? mLocalUI->getRenderingService() : nullptr;
    pavo_rendering::IOutputService* output = rendering ? rendering->getOutputService() : nullptr;
    if (!output) {
        KZ_LOG(2, "Could not get Rendering Service");
        return std::string();
    }
    switch (static_cast<uint32_t>(output->getResolution())) {
    case 1:
        return "480i";
    case 2:
        return "480p";
    case 4:
        return "720p";
    case 8:
        return "1080i";
    case 16:
        return "1080p";
    case 32:
        return "2160p";
    // An unlisted value reads as 480p, just as 2 does; only a missing output service gives an
    // empty text.
    default:
        return "480p";
    }
}

std::string DebugClientInfo::connectedServer()
{
    const std::string name = mLocalUI ? mLocalUI->getServerName() : std::string();
    if (name.empty())
        return text("Common.NotConnected");
    // A non-empty name means mLocalUI is not null, so it needs no second test here.
    return name + " - " + mLocalUI->getServerAddress();
}

void DebugClientInfo::refreshGeneralRows()
{
    const StatusMap values = StatusManager::getInstance(false)->getClientInfoValues(mGeneralKeys);
    Tolvane::Q600BcmPlatformSettings platform;
    const bool locale2 = platform.getLocale() == 2;
    const bool pidCaptioning = platform.hasPidCaptioningSupport();
    ISettingsManager* settings = mLocalUI ? mLocalUI->getSettingsManager() : nullptr;

    // r advances only for entries that are shown, so rows close up. Outside locale 2 the two
    // entries before the Network heading are skipped, and the heading lands in row 2 instead of 4.
    size_t r = 0;
    for (const GeneralEntry& entry : kGeneral) {
        bool present = true;
        switch (entry.when) {
        case When::Always: break;
        case When::Locale2: present = locale2; break;
        case When::OtherLocale: present = !locale2; break;
        case When::NoPidCaptioning: present = !pidCaptioning; break;
        case When::PidCaptioning: present = pidCaptioning; break;
        }
        if (!present)
            continue;
        std::string value;
        switch (entry.source) {
        case Source::Status: {
            const auto found = values.find(entry.key);
            if (found != values.end())
                value = found->second;
            // A missing status is logged, but its row stays, with an empty value.
            if (value.empty())
                KZ_LOG(2, "%s does not exist in Status Manager", entry.key);
            break;
        }
        case Source::Setting:
            if (!settings || !settings->Get(entry.key, value))
                value.clear();
            // The stored setting is itself a string key, so it is looked up here and the cell
            // carries finished text.
            value = text(value);
            break;
        case Source::Server: value = connectedServer(); break;
        case Source::Resolution: value = outputResolution(); break;
        case Source::Heading: break;
        }
        // This break leaves the loop over the entries, not a switch, and keeps writes within the
        // fixed table.
        if (r >= mInfo.size())
            break;
        ClientDisplayRow& row = mInfo[r++];
        row.resize(2);
        row[0] = ClientDisplayCell{entry.label, "", true, isHeading(entry)};
        row[1] = ClientDisplayCell{value, "", false, false};
    }
}

void DebugClientInfo::notifyStatusChanged(StatusMap values)
{
    if (mHasWifi) {
        const std::string percent = text("WirelessInfo.PercentUptime");
        char formatted[kFormattedSize];
        for (const auto& entry : values) {
            const std::string& key = entry.first;
            const std::string& value = entry.second;
            size_t p = 0;
            // Finds the key's index; a status that is not in the list is passed over.
            while (p < mWirelessKeys.size() && mWirelessKeys[p] != key)
                ++p;
            if (p == mWirelessKeys.size())
                continue;
            const bool uptime = p >= kWirelessRows;
            // Uptimes share a row with the figure they belong to: index 20 goes to row 2 and index
            // 21 to row 3. Any other key keeps its own index, such as 13 for Connection Speed.
            const size_t target = uptime ? (p == kWirelessRows ? kRssiMinRow : kRssiMaxRow) : p;
            ClientDisplayCell& cell = mInfo[mFirstWirelessRow + target][1];
            // Cleared first because the cell may still carry the flag from an earlier value; only
            // the last branch can set it again.
            cell.translate = false;
            if (key == "Connection Speed") {
                // Whole division drops the remainder, so 144500 shows as 144 Mbits/sec. With at
                // most 13 digits read, the text stays well inside the buffer.
                snprintf(formatted, sizeof formatted, "%lld Mbits/sec", leadingInteger(value) / 1000);
                cell.text = formatted;
            } else if (key == "Rx bytes" || key == "Tx bytes") {
                cell.text = value + " bytes";
            } else if (target == kRssiMinRow || target == kRssiMaxRow) {
                // The row joins two statuses that arrive separately. An RSSI of -70 shows as -70
                // (XX plus the percent text and is remembered; an uptime of 35 then gives -70 (35
                // plus the same text. A new RSSI brings XX back until the next uptime arrives.
                std::string& rssi = target == kRssiMinRow ? mRssiMin : mRssiMax;
                if (uptime)
                    snprintf(formatted, sizeof formatted, "%s (%s%s", rssi.c_str(), value.c_str(), percent.c_str());
                else
                    snprintf(formatted, sizeof formatted, "%s (XX%s", value.c_str(), percent.c_str());
                if (!uptime)
                    rssi = value;
                cell.text = formatted;
            } else if (key == "SNR") {
                cell.text = value + " dB";
            } else {
                cell.text = value;
                // A value that is itself a known string key is marked for translation; anything
                // else, such as a network name, is shown as received.
                cell.translate = pavo_common::StringManager::getSingleton()->hasString(value);
            }
        }
    }
    // Called once per batch, even when no row changed or the box has no Wi-Fi.
    if (mListener)
        mListener->handleInfoUpdated();
}

} // namespace pavo_localui
