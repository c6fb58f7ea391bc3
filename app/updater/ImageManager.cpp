#include "ImageManager.h"

#include "kz/BoxPath.h"
#include "kz/Log.h"

#include <json/json.h>

#include <fstream>

KZ_LOG_MODULE()

namespace pavo_boot {

namespace {

// The record as a JSON object; false when it is missing or not an object.
bool readRecord(Json::Value& record)
{
    const std::string path = Tolvane::boxPath(ImageManager::kRecordFile);
    std::ifstream in(path);
    if (!in)
        return false;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &record, &errors) || !record.isObject()) {
        KZ_LOG(2, "ImageManager: image record %s unreadable (%s); no image known", path.c_str(), errors.c_str());
        return false;
    }
    return true;
}

unsigned readUnsigned(const Json::Value& record, const char* name)
{
    const Json::Value& value = record[name];
    return value.isUInt() ? value.asUInt() : 0;
}

int readInt(const Json::Value& value)
{
    return value.isInt() ? value.asInt() : 0;
}

bool readBool(const Json::Value& record, const char* name)
{
    const Json::Value& value = record[name];
    return value.isBool() && value.asBool();
}

std::string readString(const Json::Value& record, const char* name)
{
    const Json::Value& value = record[name];
    return value.isString() ? value.asString() : std::string();
}

} // namespace

ImageHeader::ImageHeader(unsigned major, unsigned minor, std::string buildDate, std::string buildId)
    : mMajor(major), mMinor(minor), mBuildDate(std::move(buildDate)), mBuildId(std::move(buildId))
{
}

bool ImageManager::getBootedImageHeader(ImageHeader*& header)
{
    Json::Value record;
    if (!readRecord(record))
        return false;
    header = new ImageHeader(readUnsigned(record, "majorVersion"), readUnsigned(record, "minorVersion"),
                             readString(record, "buildDate"), readString(record, "buildId"));
    return true;
}

bool ImageManager::getBootedImage()
{
    Json::Value record;
    return readRecord(record) && readBool(record, "bootedImage");
}

void ImageManager::getLastDownloadVersion(int& major, int& minor, int& count)
{
    major = minor = count = 0;
    Json::Value record;
    if (!readRecord(record))
        return;
    const Json::Value& last = record["lastDownload"];
    if (!last.isArray() || last.size() != 3)
        return;
    major = readInt(last[0]);
    minor = readInt(last[1]);
    count = readInt(last[2]);
}

bool ImageManager::getSoftwareDownloadIgnored()
{
    Json::Value record;
    return readRecord(record) && readBool(record, "downloadIgnored");
}

std::unique_ptr<ImageManager> ImageManagerFactory::createImageManager()
{
    return std::unique_ptr<ImageManager>(new ImageManager());
}

} // namespace pavo_boot
