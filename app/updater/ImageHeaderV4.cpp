/*
 * Holds a version-4 header in host byte order and answers questions about it from that copy. The
 * file and buffer constructors throw on input they cannot take, which lets ImageHeader's readers
 * move on to version 5. Construction does not prove that the image suits this box: isValid()
 * compares maker, model and size with the platform's settings and bounds, and dumpToString()
 * depends on it. The getters and dumpToLog() do not, so they also report on a header that
 * isValid() would refuse.
 */
#include "ImageHeaderV4.h"

#include "kz/Exception.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <cstdio>
#include <cstring>

KZ_LOG_MODULE()

namespace pavo_boot {

using image_codec::fieldText;

namespace {

const Tolvane::Q600BcmPlatformSettings gPlatform;

// Both bounds are inclusive, 2 MiB and 32 MiB; the upper one equals ImageDownload::kMaxImageBytes,
// so a change to one concerns the other.
constexpr uint32_t kMinImageLength = 2097152;
constexpr uint32_t kMaxImageLength = 33554432;

// The line is a parameter because __LINE__ used in here would name this function instead of the
// check that failed. The message goes through "%s", so a percent sign in it is not taken as a
// format.
[[noreturn]] void refuse(int line, const char* message)
{
    char location[64];
    snprintf(location, sizeof location, "ImageHeaderV4.cpp:%d", line);
    throw Tolvane::Exception(location, static_cast<unsigned>(kz_log::levelOf(kzLogLevel)), 1, "%s", message);
}

} // namespace

ImageHeaderV4::ImageHeaderV4()
{
    // A zeroed header is never valid, since its image_length of 0 lies below the minimum.
    memset(&mHeader, 0, sizeof mHeader);
}

ImageHeaderV4::ImageHeaderV4(std::string path)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        throw "Cannot read image from file!";
    // The result is kept and tested only after fclose(), so the file is closed on the failure path
    // too.
    const int read = V4::kz_image_read_image_header_from_file(&mHeader, file);
    fclose(file);
    if (read != 0)
        throw "Cannot read image from file!";
}

ImageHeaderV4::ImageHeaderV4(uint8_t* buffer, uint32_t length)
{
    // Checked before the copy, which would otherwise read past a short buffer. Only the header is
    // copied, so the object does not need the buffer afterwards.
    if (!buffer || length < V4::kz_image_header_size)
        refuse(__LINE__, "Image smaller than size of ImageHeaderV4!");
    memcpy(&mHeader, buffer, V4::kz_image_header_size);
    // Has to precede the version test, which compares a host-order number.
    V4::kz_image_byte_swap_image_header(&mHeader);
    if (mHeader.header_version != V4::kz_image_header_version)
        refuse(__LINE__, "Incorrect header version for ImageHeaderV4!");
}

bool ImageHeaderV4::isValid() const
{
    // Needed here too, because the default constructor makes a header without checking any
    // version.
    if (mHeader.header_version != V4::kz_image_header_version) {
        KZ_LOG(1, "Invalid header version = %u", mHeader.header_version);
        return false;
    }
    const std::string manufacturer = gPlatform.getManufacturer();
    if (!image_codec::sameText(mHeader.hw_make, manufacturer)) {
        KZ_LOG(1, "CIA image was not built for this platform: [%s]", manufacturer.c_str());
        return false;
    }
    const std::string model = gPlatform.getModel();
    if (!image_codec::sameText(mHeader.hw_model, model)) {
        KZ_LOG(1, "invalid image file header: model [%s] [%s]", fieldText(mHeader.hw_model).c_str(), model.c_str());
        return false;
    }
    // 2097151 bytes is refused and 2097152 accepted. The length is the one the header claims;
    // nothing here compares it with the data actually present.
    if (mHeader.image_length < kMinImageLength || mHeader.image_length > kMaxImageLength) {
        KZ_LOG(1, "invalid image size: %u", mHeader.image_length);
        return false;
    }
    return true;
}

void ImageHeaderV4::dumpToLog(const char* label) const
{
    // Leaving early saves building a string for each text field when the level is off.
    if (!KZ_LOG_ON(5))
        return;
    KZ_LOG(5, "Header dump: %s", label ? label : "");
    KZ_LOG(5, "header_version=%u", mHeader.header_version);
    KZ_LOG(5, "image_length=%u", mHeader.image_length);
    KZ_LOG(5, "sw_build_date=%s", fieldText(mHeader.sw_build_date).c_str());
    KZ_LOG(5, "hw_make=%s", fieldText(mHeader.hw_make).c_str());
    KZ_LOG(5, "hw_model=%s", fieldText(mHeader.hw_model).c_str());
    KZ_LOG(5, "sw_build_id=%s", fieldText(mHeader.sw_build_id).c_str());
    KZ_LOG(5, "sw_major_version=%u", mHeader.sw_major_version);
    KZ_LOG(5, "sw_minor_version=%u", mHeader.sw_minor_version);
    KZ_LOG(5, "mfg_build_id=%s", fieldText(mHeader.mfg_build_id).c_str());
    KZ_LOG(5, "mfg_info=%s", fieldText(mHeader.mfg_info).c_str());
}

bool ImageHeaderV4::dumpToString(uint32_t imageNumber, std::string& out) const
{
    using image_codec::appendLine;
    // Cleared before the validity test, so a false return never leaves the caller's old text
    // behind.
    out.clear();
    if (!isValid())
        return false;
    // The image number comes from the caller; the header does not carry it.
    appendLine(out, "image_num:%u", imageNumber);
    appendLine(out, "header_version:%u", mHeader.header_version);
    appendLine(out, "sw_build_date:%s", fieldText(mHeader.sw_build_date).c_str());
    appendLine(out, "hw_make:%s", fieldText(mHeader.hw_make).c_str());
    appendLine(out, "hw_model:%s", fieldText(mHeader.hw_model).c_str());
    appendLine(out, "sw_build_id:%s", fieldText(mHeader.sw_build_id).c_str());
    appendLine(out, "sw_major_version:%u", mHeader.sw_major_version);
    appendLine(out, "sw_minor_version:%u", mHeader.sw_minor_version);
    appendLine(out, "mfg_build_id:%s", fieldText(mHeader.mfg_build_id).c_str());
    appendLine(out, "mfg_info:%s", fieldText(mHeader.mfg_info).c_str());
    return true;
}

uint32_t ImageHeaderV4::getSoftwareMajorVersion() const
{
    return mHeader.sw_major_version;
}

uint32_t ImageHeaderV4::getSoftwareMinorVersion() const
{
    return mHeader.sw_minor_version;
}

std::string ImageHeaderV4::getSoftwareBuildDate() const
{
    // isNewerThan() uses this text as its last tie-break, after both version numbers.
    return fieldText(mHeader.sw_build_date);
}

std::string ImageHeaderV4::getSoftwareBuildId() const
{
    return fieldText(mHeader.sw_build_id);
}

std::string ImageHeaderV4::getModel() const
{
    return fieldText(mHeader.hw_model);
}

std::string ImageHeaderV4::getManufacturer() const
{
    return fieldText(mHeader.hw_make);
}

std::string ImageHeaderV4::getManufacturerBuildId() const
{
    return fieldText(mHeader.mfg_build_id);
}

} // namespace pavo_boot
