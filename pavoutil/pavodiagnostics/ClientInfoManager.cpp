/*
 * Collects what identifies the box and how it is doing, and posts it as named statuses through
 * StatusManager. Initialization and refreshes run on mThread, and calls from other threads are
 * queued to it as events. The first initialization step takes the rendering service, then
 * everything is posted once and the refresh event is sent; from then on each refresh arms the next
 * and posts temperature and uptime. Shutting down drops the service and the event and sets
 * mShutDown, after which queued work returns without posting. The static helpers turn the image's
 * fixed-layout build date into display text and need no thread.
 */
#include "ClientInfoManager.h"

#include "ImageManager.h"
#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/Log.h"
#include "kz/Map.h"
#include "kz/Socket.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <sys/sysinfo.h>

#include <cstdio>
#include <limits>
#include <map>
#include <memory>

KZ_LOG_MODULE()

namespace {

const Tolvane::Q600BcmPlatformSettings gPlatform;

const char kClientMacAddress[] = "MoreInfoWindow.ClientMacAddress";
const char kESN[] = "ESN";
const char kNotAvailable[] = "N/A";
// The build date's fixed layout, "YYYY:MM:DD-hh:mm".
constexpr size_t kBuildDateLength = 16;

// 31 gives "0x1f". The buffer has room to spare: a 32-bit value needs at most eight digits besides
// the "0x" and the final zero.
std::string hex(unsigned value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%x", value);
    return text;
}

StatusManager* status()
{
    return StatusManager::getInstance(false);
}

} // namespace

ClientInfoManager* ClientInfoManager::getInstance()
{
    static ClientInfoManager* instance = new ClientInfoManager();   // lives as long as the process
    return instance;
}

ClientInfoManager::ClientInfoManager() : mShutDown(false), mThread("ClientInfoManager", 0)
{
}

ClientInfoManager::~ClientInfoManager()
{
    // Queued events carry a bare pointer to this object, so they are dropped first and the thread
    // is stopped next. Both happen in the destructor's body, while the members still exist.
    mThread.removeAgentsByReceiver(this);
    mThread.shutdown();
}

void ClientInfoManager::initClientInfo(pavo_rendering::IRenderingService* rendering,
                                       pavo_rvu_upnp::IRvuUPnPControl* upnp)
{
    // On the manager's own thread the work is done before the call returns; from any other thread
    // it is only queued.
    if (mThread.isThreadCurrent()) {
        doInitClientInfo(rendering, upnp);
        return;
    }
    // Castable: the queued call keeps the rendering service alive until it runs.
    (new Tolvane::AsyncCastableEventAgent2<ClientInfoManager, pavo_rendering::IRenderingService*,
                                           pavo_rvu_upnp::IRvuUPnPControl*,
                                           Tolvane::SmartPtr<pavo_rendering::IRenderingService>,
                                           pavo_rvu_upnp::IRvuUPnPControl*>(
        this, &ClientInfoManager::doInitClientInfo, rendering, upnp))
        ->send(&mThread);
}

void ClientInfoManager::doInitClientInfo(pavo_rendering::IRenderingService* rendering,
                                         pavo_rvu_upnp::IRvuUPnPControl*)
{
    // An initialization that arrives after the shutdown would otherwise take a new reference to
    // the service and start the refreshes again.
    if (mShutDown) {
        KZ_LOG(2, "ClientInfoManager: already shut down; client info not published");
        return;
    }
    mRenderingService = rendering;
    if (!mRenderingService) {
        KZ_LOG(2, "rendering service is NULL, can't initialize client info");
        return;
    }

    const std::string interface = gPlatform.getDHCPInterface();
    char address[64] = {};
    // Without an address the status reads empty, as before anything was known.
    if (Tolvane::Socket::getHardwareAddress(interface.c_str(), address) != 0)
        KZ_LOG(1, "Cannot get Hardware Address for interface [%s]", interface.c_str());
    status()->postStatus(kClientMacAddress, address);

    postImageStatuses();
    postVersionInformation();
    postTemperature();
    // The uptime is posted last on purpose: the tests take its arrival as the sign that the other
    // statuses are in.
    setUptime();

    // A repeated initialization reuses the same event object, so doShutdown has just one to
    // remove.
    if (!mRefreshEvent)
        mRefreshEvent = new Tolvane::AsyncEventAgent0<ClientInfoManager>(this, &ClientInfoManager::TimeTemperatureUpdate);
    // Sent without a delay: the first refresh follows at once, and it is that run which arms the
    // timer for the next one.
    mRefreshEvent->send(&mThread);
}

// The image header and the download bookkeeping are read separately. When the header cannot be
// read, its six statuses are left out, while the download count, the last version and the slot are
// still posted.
void ClientInfoManager::postImageStatuses()
{
    const std::unique_ptr<pavo_boot::ImageManager> images(pavo_boot::ImageManagerFactory::createImageManager());
    pavo_boot::ImageHeader* read = nullptr;
    if (!images->getBootedImageHeader(read) || !read) {
        KZ_LOG(2, "Couldn't get image header");
    } else {
        // The header comes back as a bare pointer that this method must free; the unique_ptr does
        // so at the end of the block.
        std::unique_ptr<pavo_boot::ImageHeader> header(read);
        // The minor version is shown in hexadecimal and the major one in decimal, so version 3.31
        // reads "3" and "0x1f". The same text also opens the software line.
        const std::string version = hex(header->getSoftwareMinorVersion());
        status()->postStatus(pavo_status::kBuildVersion, version);
        std::string dateText;
        const std::string line = formatSoftwareVersion(version, header->getSoftwareBuildDate(), dateText);
        status()->postStatus(pavo_status::kSoftware, line);
        KZ_LOG(0, "%s", line.c_str());
        status()->postStatus(pavo_status::kKZDate, formatKzDate(header->getSoftwareBuildDate()));
        status()->postStatus(pavo_status::kKZVersion, header->getSoftwareBuildId());
        status()->postStatus(pavo_status::kVXCMajorVersion, std::to_string(header->getSoftwareMajorVersion()));
        status()->postStatus(pavo_status::kVXCMinorVersion, version);
    }

    int major = 0, minor = 0, count = 0;
    images->getLastDownloadVersion(major, minor, count);
    status()->postStatus(pavo_status::kSoftwareDownloadCount, std::to_string(count));
    status()->postStatus(pavo_status::kLastSoftwareDownload, hex(static_cast<unsigned>(minor)));
    status()->postStatus(pavo_status::kSoftwareDownloadIgnored, images->getSoftwareDownloadIgnored() ? "Yes" : "No");
    // The slot number: an unknown slot (-1) is not the second one.
    status()->postStatus(pavo_status::kBootImage, images->getBootedImage() == 1 ? "1" : "0");
}

void ClientInfoManager::postVersionInformation()
{
    Tolvane::map<std::string, std::string> properties;
    // A failed read is only logged. Whatever entries the map received are still used below.
    if (!mRenderingService->getVersionInformation(properties))
        KZ_LOG(2, "Couldn't get version information");
    StatusMap info;
    for (unsigned i = 0; i < properties.size(); ++i)
        info[*properties.getKey(i)] = *properties.get(i);

    // A missing CAM ID or serial number is posted as "N/A" here, while one that was found goes out
    // with the whole map at the end. A missing ESN is logged and gets no placeholder.
    const auto camId = info.find(pavo_status::kCamID);
    if (camId == info.end()) {
        KZ_LOG(2, "CAM ID NOT FOUND");
        status()->postStatus(pavo_status::kCamID, kNotAvailable);
    } else {
        KZ_LOG(5, "Found CAM ID: [%s]", camId->second.c_str());
    }
    const auto serial = info.find(pavo_status::kVAZSerialNum);
    if (serial == info.end()) {
        KZ_LOG(2, "VAZ SERIAL NUMBER NOT FOUND");
        status()->postStatus(pavo_status::kVAZSerialNum, kNotAvailable);
    } else {
        KZ_LOG(5, "Found VAZ Serial: [%s]", serial->second.c_str());
    }
    const auto esn = info.find(kESN);
    if (esn == info.end())
        KZ_LOG(2, "ESN NOT FOUND");
    else
        KZ_LOG(5, "Found ESN: [%s]", esn->second.c_str());

    status()->postStatus(pavo_status::kClientReceiver, gPlatform.getModel() + "/" + gPlatform.getManufacturerId());
    const auto revision = info.find(pavo_status::kHardwareRevisionID);
    // The label repeats the revision under a second key; the revision itself goes out with the
    // map. Without one the label is posted empty, which clears an older value.
    status()->postStatus(pavo_status::kHardwareRevisionIDLabel,
                         revision == info.end() ? std::string() : revision->second);
    if (!info.empty())
        status()->postStatus(info);
}

void ClientInfoManager::postTemperature()
{
    uint32_t temperature = 0;
    if (!mRenderingService->getTemperature(temperature)) {
        KZ_LOG(2, "Couldn't get temperature");
        temperature = 0;   // whatever a failed read left there is no reading
    }
    status()->postStatus(pavo_status::kInternalTemp, std::to_string(temperature));
}

void ClientInfoManager::TimeTemperatureUpdate()
{
    // A call from another thread queues a one-time event, separate from mRefreshEvent, and returns
    // without waiting.
    if (!mThread.isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent0<ClientInfoManager>(this, &ClientInfoManager::TimeTemperatureUpdate))
            ->send(&mThread);
        return;
    }
    // The flag is set on this same thread, so reading it here needs no lock. A refresh still
    // queued behind the shutdown ends at this point.
    if (mShutDown)
        return;
    // Without a service there is nothing to post, but the timer is armed all the same, so posting
    // begins at a later refresh once a service has been given.
    if (!mRenderingService) {
        if (mRefreshEvent)
            mRefreshEvent->sendTimed(&mThread, kRefreshMs);
        KZ_LOG(2, "mRenderingService is NULL, couldn't check for client info update");
        return;
    }
    // The next refresh is timed from this one: armed before the statuses
    // go out, so whoever sees them finds it armed.
    if (mRefreshEvent)
        mRefreshEvent->sendTimed(&mThread, kRefreshMs);
    postTemperature();
    setUptime();
}

void ClientInfoManager::setUptime()
{
    // The kernel reports the uptime in whole seconds since boot, and it is posted as a plain
    // decimal number. When the call fails, the status keeps its last value.
    struct sysinfo info = {};
    if (sysinfo(&info) != 0) {
        KZ_LOG(2, "ClientInfoManager: sysinfo failed; uptime not posted");
        return;
    }
    char text[32];
    snprintf(text, sizeof text, "%ld", info.uptime);
    status()->postStatus(pavo_status::kClientUptime, text);
}

void ClientInfoManager::shutdown()
{
    (new Tolvane::SyncEventAgent0<ClientInfoManager>(this, &ClientInfoManager::doShutdown))->send(&mThread);
}

void ClientInfoManager::doShutdown()
{
    if (mShutDown)
        return;
    // The reference is given up on the thread that uses it, so no refresh can be in the middle of
    // a call to the service.
    mRenderingService = nullptr;
    if (mRefreshEvent) {
        // The timed event is taken off the thread's queue before the pointer to it is let go.
        mRefreshEvent->remove(&mThread);
        mRefreshEvent = nullptr;
    }
    mShutDown = true;
    KZ_LOG(5, "ClientInfoManager: shut down; no more refreshes");
}

// Reads the date by position: century at 0, year at 2, month at 5, day at 8, hour at 11, minute at
// 14. The characters between the fields are not examined. A field that fails its check stops
// neither the others nor the line.
std::string ClientInfoManager::formatSoftwareVersion(std::string version, std::string buildDate,
                                                     std::string& dateText)
{
    if (buildDate.size() < kBuildDateLength) {
        // Read as blanks where it ends: the line comes out complete, the
        // missing places marked by the digit warnings.
        KZ_LOG(2, "Build date [%s] is shorter than %zu characters", buildDate.c_str(), kBuildDateLength);
        // "2016" gets twelve blanks, so the reads below, up to index 15, stay inside the text.
        buildDate.resize(kBuildDateLength, ' ');
    }
    // Whatever the image record holds: a field that is no number in its
    // range is shown as its characters stand, never computed with.
    size_t century = 0, yearInCentury = 0, month = 0, day = 0, hour = 0;
    bool yearOk = readDateField(buildDate, 0, 0, 99, century) && readDateField(buildDate, 2, 0, 99, yearInCentury);
    // "20" and "16" give 100 * 20 + 16 = 2016. The sum means something only while yearOk holds,
    // and the uses below depend on that flag.
    const size_t year = 100 * century + yearInCentury;
    yearOk = yearOk && year > 0;   // the weekday counts January from the year before
    const bool monthOk = readDateField(buildDate, 5, 1, 12, month);
    // The length of the month can be looked up only for a valid month and year. Otherwise 31 is
    // the limit, so in "2016:13:04" the day still counts as good and shows as "4".
    const bool dayOk = monthOk && yearOk ? readDateField(buildDate, 8, 1, daysInMonth(month, year), day)
                                         : readDateField(buildDate, 8, 1, 31, day);
    const bool hourOk = readDateField(buildDate, 11, 0, 23, hour);
    size_t minute = 0;
    readDateField(buildDate, 14, 0, 59, minute);   // shown as it stands: only the warning

    // A date that is none has no weekday.
    const std::string weekday = yearOk && monthOk && dayOk ? getDayOfWeek(day, month, year) : "???";
    // A valid value below ten loses its leading zero by taking only the second character: "07"
    // gives "7", while "12" keeps both.
    const std::string monthText = monthOk && month <= 9 ? buildDate.substr(6, 1) : buildDate.substr(5, 2);
    const std::string dayText = dayOk && day <= 9 ? buildDate.substr(9, 1) : buildDate.substr(8, 2);

    // What is not an hour below 12 gets the afternoon's "p", as any hour of 12 or more.
    std::string hourText = buildDate.substr(11, 2);
    const char* suffix = "p";
    if (hourOk) {
        if (hour < 12)
            suffix = "a";
        else
            hour -= 12;
        // Midnight is hour 0, and noon becomes 0 by the subtraction; both show as 12. 13 gives "1"
        // and 23 gives "11".
        hourText = std::to_string(hour == 0 ? 12 : hour);
    }

    dateText = weekday + ", " + monthText + "/" + dayText + "/" + buildDate.substr(0, 4) + ", " + hourText + ":" +
               buildDate.substr(14, 2) + suffix;
    return version + ", " + dateText;
}

// Callers must look at the result first: on failure value holds either the marker from charsToInt
// or the number that is out of range. The date must have two characters at the given place, which
// the padding in formatSoftwareVersion ensures.
bool ClientInfoManager::readDateField(const std::string& date, size_t at, size_t low, size_t high, size_t& value)
{
    value = charsToInt(date[at], date[at + 1]);
    if (value == std::numeric_limits<size_t>::max())
        return false;   // charsToInt has told
    if (value < low || value > high) {
        KZ_LOG(2, "Build date [%s]: %zu at %zu is outside %zu to %zu", date.c_str(), value, at, low, high);
        return false;
    }
    return true;
}

size_t ClientInfoManager::daysInMonth(size_t month, size_t year)
{
    static const size_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is used as an index, so it must already have been checked. 2016 and 2000 are leap
    // years; 1900 is not, being divisible by 100 but not by 400.
    return month == 2 && leap ? 29 : kDays[month - 1];
}

std::string ClientInfoManager::formatKzDate(const std::string& buildDate)
{
    const size_t dash = buildDate.find('-');
    if (dash == std::string::npos)
        return buildDate;
    std::string date = buildDate.substr(0, dash);
    for (char& c : date)
        if (c == ':')
            c = '/';
    // Only the first dash becomes a blank; later ones stay with the text behind it.
    return date + " " + buildDate.substr(dash + 1);
}

std::string ClientInfoManager::getDayOfWeek(size_t day, size_t month, size_t year)
{
    // The names start with Saturday because the formula gives 0 for it.
    static const char* const kNames[] = {"Sat", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri"};
    // Zeller: January and February are the 13th and 14th month of the year before.
    if (month < 3) {
        month += 12;
        year -= 1;
    }
    // For 4 July 2016 the terms are 4 + 20 + 2016 + 504 + 120 + 5 = 2669, which leaves 2 when
    // divided by 7: "Mon". Adding six times the century equals subtracting it once, modulo 7, and
    // keeps the unsigned sum from dropping below zero. For January and February the year must be
    // at least 1, since it has just been lowered.
    const size_t h = (day + 26 * (month + 1) / 10 + year + year / 4 + 6 * (year / 100) + year / 400) % 7;
    return kNames[h];
}

size_t ClientInfoManager::charsToInt(char tens, char ones)
{
    if (tens < '0' || tens > '9' || ones < '0' || ones > '9') {
        KZ_LOG(2, "A Char was not a numerical character. tens = %c, ones = %c", tens, ones);
        // Two digits give at most 99, so this marker cannot be mistaken for a real value.
        return std::numeric_limits<size_t>::max();
    }
    return 10 * static_cast<size_t>(tens - '0') + static_cast<size_t>(ones - '0');
}
