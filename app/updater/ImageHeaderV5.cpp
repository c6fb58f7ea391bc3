#include "ImageHeaderV5.h"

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

struct Range {
    uint32_t low;
    uint32_t high;
    bool holds(uint32_t value) const { return value >= low && value <= high; }
};
constexpr Range kImageLength = {2097152, 31457280};
constexpr Range kKernelLength = {524288, 5242880};
constexpr Range kRootfsLength = {2097152, 29360128};
constexpr Range kBssLength = {512, 2097152};

[[noreturn]] void refuse(int line, const char* message)
{
    char location[64];
    snprintf(location, sizeof location, "ImageHeaderV5.cpp:%d", line);
    throw Tolvane::Exception(location, static_cast<unsigned>(kz_log::levelOf(kzLogLevel)), 1, "%s", message);
}

} // namespace

ImageHeaderV5::ImageHeaderV5()
{
    memset(&mHeader, 0, sizeof mHeader);
}

ImageHeaderV5::ImageHeaderV5(std::string path)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        throw "Cannot read image from file!";
    const int read = V5::kz_image_read_image_header_from_file(&mHeader, file);
    fclose(file);
    if (read != 0)
        throw "Cannot read image from file!";
}

ImageHeaderV5::ImageHeaderV5(uint8_t* buffer, uint32_t length)
{
    if (!buffer || length < V5::kz_image_header_size)
        refuse(__LINE__, "Image smaller than size of ImageHeaderV5!");
    memcpy(&mHeader, buffer, V5::kz_image_header_size);
    V5::kz_image_byte_swap_image_header(&mHeader);
    if (mHeader.header_version != V5::kz_image_header_version)
        refuse(__LINE__, "Incorrect header version for ImageHeaderV5!");
    for (uint64_t i = 0; i < mHeader.bss_count; ++i) {
        const uint64_t at = V5::kz_image_header_size + V5::kz_bss_header_size * i;
        if (at + V5::kz_bss_header_size > length)
            refuse(__LINE__, "Image smaller than size of ImageHeaderV5!");
        V5::kz_bss_header_t bss;
        memcpy(&bss, buffer + at, V5::kz_bss_header_size);
        V5::kz_image_byte_swap_bss_header(&bss);
        mBssHeaders.push_back(bss);
    }
}

bool ImageHeaderV5::isValid() const
{
    const V5::kz_image_header_t& h = mHeader;
    if (h.header_version != V5::kz_image_header_version) {
        KZ_LOG(1, "Invalid header version = %u", h.header_version);
        return false;
    }
    const std::string model = gPlatform.getModel();
    if (!image_codec::sameText(h.hw_model, model)) {
        KZ_LOG(1, "invalid image file header: model [%s] [%s]", fieldText(h.hw_model).c_str(), model.c_str());
        return false;
    }
    if (!kImageLength.holds(h.image_length)) {
        KZ_LOG(1, "invalid image size: %u", h.image_length);
        return false;
    }
    if (!kKernelLength.holds(h.kernel_length)) {
        KZ_LOG(1, "invalid kernel size: %u", h.kernel_length);
        return false;
    }
    if (h.rootfs_offset < uint64_t(h.kernel_offset) + h.kernel_length) {
        KZ_LOG(1, "invalid rootfs offset: %u", h.rootfs_offset);
        return false;
    }
    if (!kRootfsLength.holds(h.rootfs_length)) {
        KZ_LOG(1, "invalid rootfs size: %u", h.rootfs_length);
        return false;
    }
    const std::string manufacturer = gPlatform.getManufacturer();
    bool forThisMaker = false;
    for (const V5::kz_bss_header_t& bss : mBssHeaders) {
        if (!kBssLength.holds(bss.bss_length)) {
            KZ_LOG(1, "invalid bss size: %u", bss.bss_length);
            return false;
        }
        forThisMaker = forThisMaker || image_codec::sameText(bss.hw_make, manufacturer);
    }
    if (!forThisMaker) {
        KZ_LOG(1, "CIA image was not built for this platform: [%s]", manufacturer.c_str());
        return false;
    }
    return true;
}

void ImageHeaderV5::dumpToLog(const char* label) const
{
    if (!KZ_LOG_ON(5))
        return;
    const V5::kz_image_header_t& h = mHeader;
    KZ_LOG(5, "Header dump: %s", label ? label : "");
    KZ_LOG(5, "header_version=%u", h.header_version);
    KZ_LOG(5, "image_length=%u", h.image_length);
    KZ_LOG(5, "kernel_offset=%u", h.kernel_offset);
    KZ_LOG(5, "kernel_length=%u", h.kernel_length);
    KZ_LOG(5, "rootfs_offset=%u", h.rootfs_offset);
    KZ_LOG(5, "rootfs_length=%u", h.rootfs_length);
    KZ_LOG(5, "sw_build_date=%s", fieldText(h.sw_build_date).c_str());
    KZ_LOG(5, "hw_model=%s", fieldText(h.hw_model).c_str());
    KZ_LOG(5, "sw_build_id=%s", fieldText(h.sw_build_id).c_str());
    KZ_LOG(5, "sw_major_version=%u", h.sw_major_version);
    KZ_LOG(5, "sw_minor_version=%u", h.sw_minor_version);
    for (size_t i = 0; i < mBssHeaders.size(); ++i) {
        const V5::kz_bss_header_t& bss = mBssHeaders[i];
        KZ_LOG(5, "bss %zu:", i);
        KZ_LOG(5, "    hw_make=%s", fieldText(bss.hw_make).c_str());
        KZ_LOG(5, "    bss_offset=%u", bss.bss_offset);
        KZ_LOG(5, "    bss_length=%u", bss.bss_length);
        KZ_LOG(5, "    mfg_build_id=%s", fieldText(bss.mfg_build_id).c_str());
        KZ_LOG(5, "    mfg_info=%s", fieldText(bss.mfg_info).c_str());
    }
}

bool ImageHeaderV5::dumpToString(uint32_t imageNumber, std::string& out) const
{
    using image_codec::appendLine;
    out.clear();
    if (!isValid())
        return false;
    const V5::kz_image_header_t& h = mHeader;
    appendLine(out, "image_num:%u", imageNumber);
    appendLine(out, "header_version:%u", h.header_version);
    appendLine(out, "kernel_offset:%u", h.kernel_offset);
    appendLine(out, "kernel_length:%u", h.kernel_length);
    appendLine(out, "rootfs_offset:%u", h.rootfs_offset);
    appendLine(out, "rootfs_length:%u", h.rootfs_length);
    appendLine(out, "sw_build_date:%s", fieldText(h.sw_build_date).c_str());
    appendLine(out, "hw_model:%s", fieldText(h.hw_model).c_str());
    appendLine(out, "sw_build_id:%s", fieldText(h.sw_build_id).c_str());
    appendLine(out, "sw_major_version:%u", h.sw_major_version);
    appendLine(out, "sw_minor_version:%u", h.sw_minor_version);
    for (size_t i = 0; i < mBssHeaders.size(); ++i) {
        const V5::kz_bss_header_t& bss = mBssHeaders[i];
        appendLine(out, "bss %zu:", i);
        appendLine(out, "    hw_make:%s", fieldText(bss.hw_make).c_str());
        appendLine(out, "    bss_offset:%u", bss.bss_offset);
        appendLine(out, "    bss_length:%u", bss.bss_length);
        appendLine(out, "    mfg_build_id:%s", fieldText(bss.mfg_build_id).c_str());
        appendLine(out, "    mfg_info:%s", fieldText(bss.mfg_info).c_str());
    }
    return true;
}

uint32_t ImageHeaderV5::getSoftwareMajorVersion() const
{
    return mHeader.sw_major_version;
}

uint32_t ImageHeaderV5::getSoftwareMinorVersion() const
{
    return mHeader.sw_minor_version;
}

std::string ImageHeaderV5::getSoftwareBuildDate() const
{
    return fieldText(mHeader.sw_build_date);
}

std::string ImageHeaderV5::getSoftwareBuildId() const
{
    return fieldText(mHeader.sw_build_id);
}

std::string ImageHeaderV5::getModel() const
{
    return fieldText(mHeader.hw_model);
}

std::string ImageHeaderV5::getManufacturer() const
{
    return gPlatform.getManufacturer();
}

std::string ImageHeaderV5::getManufacturerBuildId() const
{
    return gPlatform.getManufacturerId();
}

} // namespace pavo_boot
