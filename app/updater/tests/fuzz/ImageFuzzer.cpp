// Fuzz entry for the image readers: what a server sends and what a flash slot
// holds goes through the buffer readers of both layouts, whole and partial,
// the Image and ImageHeader readers, isValid, isNewerThan and the dumps. Every
// region a reader records must lie inside the buffer it was given.

#include "Image.h"
#include "ImageHeader.h"
#include "kz_image_v4.h"
#include "kz_image_v5.h"

#include "kz/Log.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace pavo_boot;

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

void checkRegion(const uint8_t* buffer, uint32_t length, const kz_image_region_t& r)
{
    if (!r.data)
        return;
    check(r.data == buffer + r.offset);
    check(uint64_t(r.offset) + r.length <= length);
}

void checkV4(const V4::kz_image_t& image, const uint8_t* buffer, uint32_t length)
{
    for (const kz_image_region_t* r : {&image.header_region, &image.bss_gap, &image.bss, &image.bss_header_region,
                                       &image.kernel_gap, &image.kernel, &image.first_signature_block,
                                       &image.rootfs_gap, &image.rootfs, &image.second_signature_block})
        checkRegion(buffer, length, *r);
    check(image.first_signed_length <= length);
    check(image.first_signature_length <= 126 && image.second_signature_length <= 126);
}

void checkV5(const V5::kz_image_t& image, const uint8_t* buffer, uint32_t length)
{
    for (const kz_image_region_t* r : {&image.header_region, &image.bss_headers_region, &image.kernel_gap,
                                       &image.kernel, &image.first_signature_gap, &image.first_signature_block,
                                       &image.rootfs, &image.second_signature_block})
        checkRegion(buffer, length, *r);
    for (const V5::kz_bss_entry_t& entry : image.bss)
        for (const kz_image_region_t* r : {&entry.header_region, &entry.gap, &entry.data})
            checkRegion(buffer, length, *r);
    check(image.first_signed_length <= length);
    check(image.first_signature_length <= 126 && image.second_signature_length <= 126);
}

template <typename Record, typename Read, typename Check, typename Destroy>
void readWith(std::vector<uint8_t>& bytes, Read read, Check checkRecord, Destroy destroy)
{
    Record image;
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    if (read(&image, bytes.data(), length) == 0) {
        check(image.buffer == bytes.data() && !image.owns_buffer);
        checkRecord(image, bytes.data(), length);
    } else {
        check(image.buffer == nullptr);
    }
    destroy(&image);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every refused header logs why; a run of millions needs none of it.
    static const bool quiet = (logging_set_file(nullptr), true);
    (void)quiet;
    // The readers take a writable buffer; an exact copy lets the sanitizer
    // see a read past the end.
    std::vector<uint8_t> bytes(data, data + size);

    readWith<V4::kz_image_t>(bytes, V4::kz_image_read_image_from_buffer, checkV4, V4::kz_image_destroy_image);
    readWith<V4::kz_image_t>(bytes, V4::kz_image_read_bss_and_kernel_from_buffer, checkV4,
                             V4::kz_image_destroy_image);
    readWith<V5::kz_image_t>(bytes, V5::kz_image_read_image_from_buffer, checkV5, V5::kz_image_destroy_image);
    readWith<V5::kz_image_t>(bytes, V5::kz_image_read_bss_and_kernel_from_buffer, checkV5,
                             V5::kz_image_destroy_image);

    try {
        std::unique_ptr<Image> image(Image::readImageFromBuffer(bytes.data(), bytes.size()));
        const uint8_t* rootfs = image->getRootFS();
        check(rootfs >= bytes.data() && rootfs <= bytes.data() + bytes.size());
        check(image->getBssLength() <= bytes.size());
    } catch (const char*) {
    }

    try {
        std::unique_ptr<ImageHeader> header(ImageHeader::readImageHeaderFromBuffer(bytes.data(), bytes.size()));
        const bool valid = header->isValid();
        std::string dump = "x";
        check(header->dumpToString(3, dump) == valid);
        check(valid != dump.empty());
        check(!header->isNewerThan(header.get()));
        header->dumpToLog("fuzz");
        check(header->getModel().size() <= 64 && header->getSoftwareBuildDate().size() <= 64);
    } catch (const char*) {
    }
    return 0;
}
