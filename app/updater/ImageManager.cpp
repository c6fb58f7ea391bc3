#include "ImageManager.h"

#include "ImageHeaderV4.h"

#include "kz/BoxPath.h"
#include "kz/Log.h"

#include <json/json.h>

#include <cstring>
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

// The record's values as the header of a version-4 image would carry them.
ImageHeader* headerFromRecord(const Json::Value& record)
{
    V4::kz_image_header_t header;
    memset(&header, 0, sizeof header);
    header.header_version = V4::kz_image_header_version;
    header.header_length = V4::kz_image_header_size;
    header.sw_major_version = readUnsigned(record, "majorVersion");
    header.sw_minor_version = readUnsigned(record, "minorVersion");
    image_codec::copyText(header.sw_build_date, readString(record, "buildDate").c_str());
    image_codec::copyText(header.sw_build_id, readString(record, "buildId").c_str());
    V4::kz_image_byte_swap_image_header(&header);
    uint8_t stored[V4::kz_image_header_size];
    memcpy(stored, &header, sizeof stored);
    return new ImageHeaderV4(stored, sizeof stored);
}

} // namespace

bool ImageManager::getBootedImageHeader(ImageHeader*& header)
{
    Json::Value record;
    if (!readRecord(record))
        return false;
    header = headerFromRecord(record);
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
