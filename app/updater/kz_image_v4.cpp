/*
 * Parses, builds, signs and verifies version-4 images that lie in one contiguous buffer, described
 * by a record of host-order headers and pointers into that buffer. Both buffer readers share one
 * parser: the image header places the BSS data, and the BSS header behind it places the kernel and
 * the root file system. The builder computes the layout first, copies the parts into a zeroed
 * buffer and passes its record to the signing step, which stores the headers before it signs.
 * Verification uses the signatures and lengths kept in the record, so an image must have been read
 * or built first.
 */
#include "kz_image_v4.h"

#include <endian.h>

#include <cstdlib>
#include <cstring>

namespace pavo_boot {
namespace V4 {

using namespace image_codec;

namespace {

// The conversion is its own inverse, so one helper serves both reading and storing. On a
// little-endian host the file bytes 00 00 00 04 load as 0x04000000 and become 4; applied again,
// they return to file order.
void toHost(uint32_t& word)
{
    word = be32toh(word);
}

// Parses the buffer up to the first signature block, and on to the second
// one when `whole` is set. The record is filled only when every check passed.
int readFromBuffer(kz_image_t* image, uint8_t* buffer, uint32_t length, bool whole)
{
    if (!image || !buffer || length < kz_image_header_size)
        return -1;
    kz_image_t r;
    // Works on a copy, so the caller's buffer needs no alignment and its bytes stay big-endian, as
    // the signatures cover them.
    memcpy(&r.header, buffer, kz_image_header_size);
    kz_image_byte_swap_image_header(&r.header);
    if (r.header.header_version != kz_image_header_version)
        return -1;

    // Sums in 64 bits: a header must not wrap its way back into the buffer.
    const uint64_t len = length;
    // With bss_offset 0xFFFFF000 and bss_length 0x2000 this gives 0x100001000, which the check
    // refuses; a 32-bit sum would give 0x1000 and pass. The BSS header must fit behind the data as
    // well, as it is copied from there next.
    const uint64_t bssEnd = uint64_t(r.header.bss_offset) + r.header.bss_length;
    if (r.header.bss_offset > len || bssEnd > len || bssEnd + kz_bss_header_size > len)
        return -1;
    memcpy(&r.bss_header, buffer + bssEnd, kz_bss_header_size);
    kz_image_byte_swap_bss_header(&r.bss_header);

    const kz_bss_header_t& bss = r.bss_header;
    const uint64_t kernelEnd = uint64_t(bss.kernel_offset) + bss.kernel_length;
    // A kernel that ends at 9000 needs a buffer of at least 9128 bytes, because its signature
    // block follows directly. The check also proves that kernelEnd fits the 32-bit
    // first_signed_length.
    if (bss.kernel_offset > len || kernelEnd > len || kernelEnd + kz_signature_block_size > len)
        return -1;
    r.first_signature_length = loadSignature(buffer + kernelEnd, r.first_signature);
    r.first_signed_length = static_cast<uint32_t>(kernelEnd);

    r.header_region = region(buffer, 0, kz_image_header_size);
    // With a BSS offset of 4096 this gap is 3684 bytes long; with an offset below 412 it is empty.
    r.bss_gap = gap(buffer, kz_image_header_size, r.header.bss_offset);
    r.bss = region(buffer, r.header.bss_offset, r.header.bss_length);
    r.bss_header_region = region(buffer, bssEnd, kz_bss_header_size);
    r.kernel_gap = gap(buffer, bssEnd + kz_bss_header_size, bss.kernel_offset);
    r.kernel = region(buffer, bss.kernel_offset, bss.kernel_length);
    r.first_signature_block = region(buffer, kernelEnd, kz_signature_block_size);

    if (whole) {
        // Skipped for a partial read: the second block's region then keeps its null pointer and
        // the second signature its zero length, and hasLayout refuses to sign such a record.
        const uint64_t rootfsEnd = uint64_t(bss.rootfs_offset) + bss.rootfs_length;
        if (bss.rootfs_offset > len || rootfsEnd > len || rootfsEnd + kz_signature_block_size > len)
            return -1;
        r.second_signature_length = loadSignature(buffer + rootfsEnd, r.second_signature);
        r.rootfs_gap = gap(buffer, kernelEnd + kz_signature_block_size, bss.rootfs_offset);
        r.rootfs = region(buffer, bss.rootfs_offset, bss.rootfs_length);
        r.second_signature_block = region(buffer, rootfsEnd, kz_signature_block_size);
    }

    r.buffer = buffer;
    r.buffer_length = length;
    // The record borrows the buffer, which must outlive it because the regions point inside. The
    // file reader sets the flag afterwards to take ownership.
    r.owns_buffer = false;
    *image = r;
    return 0;
}

// Stores the headers big-endian where the record places them.
void storeHeaders(kz_image_t* image)
{
    // Swaps copies, so the record's own headers stay in host order and can be printed or stored
    // again.
    kz_image_header_t header = image->header;
    kz_image_byte_swap_image_header(&header);
    memcpy(image->header_region.data, &header, kz_image_header_size);
    kz_bss_header_t bss = image->bss_header;
    kz_image_byte_swap_bss_header(&bss);
    memcpy(image->bss_header_region.data, &bss, kz_bss_header_size);
}

bool signRegion(kz_image_t* image, kz_dsa_key_t* key, uint32_t length, uint8_t* block, uint8_t* signature,
                uint32_t& signatureLength)
{
    uint8_t made[kz_signature_block_size];
    uint32_t madeLength = sizeof made;
    // A signature of 126 bytes still fits in front of the two length bytes; 127 or more is refused
    // before the block is touched.
    if (kz_dsa_sign_buffer(made, &madeLength, key, image->buffer, length) != 0 ||
        madeLength > kz_signature_max_length)
        return false;
    storeSignature(block, made, madeLength);
    // Reads the signature back from the block, so the record holds exactly what a reader of the
    // stored image would load.
    signatureLength = loadSignature(block, signature);
    return true;
}

void copyPart(uint8_t* to, const uint8_t* from, uint32_t length, uintptr_t swap)
{
    // An empty part may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!length)
        return;
    memcpy(to, from, length);
    if (swap)
        kz_image_byte_swap_buffer(to, length);
}

// A record whose regions point into a buffer and cover every byte of it.
bool hasLayout(const kz_image_t* image)
{
    // The pointers tested are the places signing writes to: both headers and both signature
    // blocks.
    return image && image->buffer && image->header_region.data && image->bss_header_region.data &&
           image->first_signature_block.data && image->second_signature_block.data;
}

} // namespace

int kz_image_read_image_from_buffer(kz_image_t* image, uint8_t* buffer, uint32_t length)
{
    return readFromBuffer(image, buffer, length, true);
}

int kz_image_read_bss_and_kernel_from_buffer(kz_image_t* image, uint8_t* buffer, uint32_t length)
{
    return readFromBuffer(image, buffer, length, false);
}

int kz_image_read_image_header_from_file(kz_image_header_t* header, FILE* file)
{
    if (!header || !file)
        return -1;
    kz_image_header_t read;
    // Reads from the file's current position and moves it on by 412 bytes. A shorter remainder
    // yields no complete item and fails, leaving the caller's header unchanged.
    if (fread(&read, kz_image_header_size, 1, file) != 1)
        return -1;
    kz_image_byte_swap_image_header(&read);
    if (read.header_version != kz_image_header_version)
        return -1;
    *header = read;
    return 0;
}

namespace {

bool imageLengthInFile(FILE* file, uint32_t& length)
{
    kz_image_header_t header;
    if (kz_image_read_image_header_from_file(&header, file) != 0)
        return false;
    length = header.image_length;
    return true;
}

} // namespace

int kz_image_read_image_from_file(kz_image_t* image, const char* path)
{
    if (!image || !path)
        return -1;
    uint32_t length = 0;
    uint8_t* buffer = readImageFile(path, &imageLengthInFile, length);
    // On a refused image the buffer is still this function's to free; when nothing was allocated,
    // free gets null and does nothing.
    if (!buffer || kz_image_read_image_from_buffer(image, buffer, length) != 0) {
        free(buffer);
        return -1;
    }
    // Must follow the parse, which replaces the whole record and clears this flag.
    image->owns_buffer = true;
    return 0;
}

int kz_image_byte_swap_image_header(kz_image_header_t* header)
{
    if (!header)
        return -1;
    // Only the integer fields are converted; the text fields are plain bytes. A second call on a
    // little-endian host undoes the first.
    toHost(header->header_version);
    toHost(header->header_length);
    toHost(header->image_length);
    toHost(header->bss_offset);
    toHost(header->bss_length);
    toHost(header->sw_major_version);
    toHost(header->sw_minor_version);
    return 0;
}

int kz_image_byte_swap_bss_header(kz_bss_header_t* header)
{
    if (!header)
        return -1;
    toHost(header->bss_header_length);
    toHost(header->kernel_offset);
    toHost(header->kernel_length);
    toHost(header->rootfs_offset);
    toHost(header->rootfs_length);
    return 0;
}

int kz_image_byte_swap_buffer(uint8_t* buffer, uint32_t length)
{
    return byteSwapBuffer(buffer, length);
}

int kz_image_create_image(kz_image_t* image, kz_image_create_options_t* options)
{
    if (!image || !options || (!options->kernel && options->kernel_length) ||
        (!options->rootfs && options->rootfs_length) || (!options->bss && options->bss_length))
        return -1;

    // The kernel starts on the next 4096 boundary behind the BSS header, at
    // least 4 bytes on; the root file system on the next boundary behind the
    // kernel that leaves room for the first signature block.
    const uint64_t bssEnd = uint64_t(kz_image_bss_offset) + options->bss_length;
    const uint64_t headerEnd = bssEnd + kz_bss_header_size;
    // Without BSS data the header ends at 4116, so the gap is 4076 and the kernel starts at 8192.
    // With 4074 bytes it ends at 8190; the 2 bytes left are too few, so the gap becomes 4098 and
    // the kernel starts at 12288.
    uint64_t kernelGap = 4096 - headerEnd % 4096;
    if (kernelGap < 4)
        kernelGap += 4096;
    const uint64_t kernelOffset = headerEnd + kernelGap;
    const uint64_t kernelEnd = kernelOffset + options->kernel_length;
    // A kernel ending at 8292 gives a distance of 3996 and a root file system at 12288. One ending
    // at 12192 leaves only 96 bytes, less than the 128-byte block, so the distance grows to 4192
    // and the root file system starts at 16384.
    uint64_t distance = 4096 - kernelEnd % 4096;
    if (distance < kz_signature_block_size)
        distance += 4096;
    const uint64_t rootfsOffset = kernelEnd + distance;
    const uint64_t rootfsEnd = rootfsOffset + options->rootfs_length;
    const uint64_t total = rootfsEnd + kz_signature_block_size;
    // No offset computed above exceeds the total, so this one check covers the 32-bit casts that
    // follow.
    if (total > UINT32_MAX)
        return -1;

    // Zeroed memory matters: the gaps are covered by the signatures but nothing is copied into
    // them.
    uint8_t* buffer = static_cast<uint8_t*>(calloc(total, 1));
    if (!buffer)
        return -1;
    copyPart(buffer + kz_image_bss_offset, options->bss, options->bss_length, options->swap_bss);
    copyPart(buffer + kernelOffset, options->kernel, options->kernel_length, options->swap_kernel);
    copyPart(buffer + rootfsOffset, options->rootfs, options->rootfs_length, options->swap_rootfs);

    kz_image_t r;
    r.buffer = buffer;
    r.buffer_length = static_cast<uint32_t>(total);
    r.owns_buffer = true;
    // The values follow the member order of kz_bss_header_t, so reordering that struct would
    // misplace them here.
    r.bss_header = {kz_bss_header_size, uint32_t(kernelOffset), options->kernel_length, uint32_t(rootfsOffset),
                    options->rootfs_length};
    kz_image_header_t& h = r.header;
    h.header_version = kz_image_header_version;
    h.header_length = kz_image_header_size;
    h.image_length = static_cast<uint32_t>(total);
    h.bss_offset = kz_image_bss_offset;
    h.bss_length = options->bss_length;
    if (!buildDate(h.sw_build_date)) {
        printf("Failed to create image header!\n");
        free(buffer);
        return -1;
    }
    copyText(h.hw_make, options->hw_make);
    copyText(h.hw_model, options->hw_model);
    copyText(h.mfg_build_id, options->mfg_build_id);
    copyText(h.mfg_info, options->mfg_info);
    copyText(h.sw_build_id, options->sw_build_id);
    h.sw_major_version = options->sw_major_version;
    h.sw_minor_version = options->sw_minor_version;

    r.header_region = region(buffer, 0, kz_image_header_size);
    r.bss_gap = gap(buffer, kz_image_header_size, kz_image_bss_offset);
    r.bss = region(buffer, kz_image_bss_offset, options->bss_length);
    r.bss_header_region = region(buffer, bssEnd, kz_bss_header_size);
    r.kernel_gap = region(buffer, headerEnd, kernelGap);
    r.kernel = region(buffer, kernelOffset, options->kernel_length);
    r.first_signature_block = region(buffer, kernelEnd, kz_signature_block_size);
    // The distance includes the signature block, so the gap is what remains: 3996 - 128 = 3868
    // bytes for a kernel ending at 8292.
    r.rootfs_gap = region(buffer, kernelEnd + kz_signature_block_size, distance - kz_signature_block_size);
    r.rootfs = region(buffer, rootfsOffset, options->rootfs_length);
    r.second_signature_block = region(buffer, rootfsEnd, kz_signature_block_size);
    r.first_signed_length = static_cast<uint32_t>(kernelEnd);

    // Signs the local record, which needs its regions and first_signed_length by now. The caller's
    // record is assigned only after success; until then each failure frees the buffer here.
    if (kz_image_sign_image(&r, &options->key) != 0) {
        printf("Failed to sign image!\n");
        free(buffer);
        return -1;
    }
    *image = r;
    return 0;
}

int kz_image_read_file_to_buffer(const char* path, uint8_t** buffer, uint32_t* length)
{
    return readFileToBuffer(path, buffer, length);
}

int kz_image_write_buffer_to_file(const char* path, const uint8_t* buffer, uint32_t length)
{
    return writeBufferToFile(path, buffer, length);
}

int kz_image_write_image_to_file(kz_image_t* image, const char* path)
{
    if (!image || !image->buffer)
        return -1;
    return writeBufferToFile(path, image->buffer, image->buffer_length);
}

int kz_image_print_headers(const kz_image_t* image)
{
    if (!image)
        return -1;
    const kz_image_header_t& h = image->header;
    printf("print_header: \n");
    printf("    %-18s= %u\n", "header_version", h.header_version);
    printf("    %-18s= %u\n", "header_length", h.header_length);
    printf("    %-18s= %u\n", "image_length", h.image_length);
    printf("    %-18s= %u\n", "bss_offset", h.bss_offset);
    printf("    %-18s= %u\n", "bss_length", h.bss_length);
    // A text that fills its 64 bytes has no terminator, so the field cannot go to %s directly.
    printf("    %-18s= %s\n", "sw_build_date", fieldText(h.sw_build_date).c_str());
    printf("    %-18s= %s\n", "hw_make", fieldText(h.hw_make).c_str());
    printf("    %-18s= %s\n", "hw_model", fieldText(h.hw_model).c_str());
    printf("    %-18s= %s\n", "mfg_build_id", fieldText(h.mfg_build_id).c_str());
    printf("    %-18s= %s\n", "mfg_info", fieldText(h.mfg_info).c_str());
    printf("    %-18s= %s\n", "sw_build_id", fieldText(h.sw_build_id).c_str());
    printf("    %-18s= %u\n", "sw_major_version", h.sw_major_version);
    printf("    %-18s= %u\n", "sw_minor_version", h.sw_minor_version);
    return 0;
}

void kz_image_destroy_image(kz_image_t* image)
{
    if (!image)
        return;
    // A borrowed buffer is left to its owner. The reset below drops the pointers, so a second call
    // frees nothing.
    if (image->owns_buffer)
        free(image->buffer);
    *image = kz_image_t();
}

int kz_image_sign_image(kz_image_t* image, kz_dsa_key_t* key)
{
    if (!hasLayout(image) || !key)
        return -1;
    // The headers lie in the signed bytes, so they must be in place before the first signature is
    // made.
    storeHeaders(image);
    if (!signRegion(image, key, image->first_signed_length, image->first_signature_block.data,
                    image->first_signature, image->first_signature_length))
        return -1;
    // The second signature covers the first block, so signing the first region again would
    // invalidate it; the order cannot be swapped.
    return signRegion(image, key, image->buffer_length - kz_signature_block_size, image->second_signature_block.data,
                      image->second_signature, image->second_signature_length)
               ? 0
               : -1;
}

int kz_image_validate_bss_and_kernel_signature(kz_image_t* image, kz_dsa_key_t* key)
{
    if (!image || !image->buffer)
        return -1;
    // Uses the signature loaded at parsing or signing, not the block now in the buffer, while the
    // covered bytes are read from the buffer itself.
    return kz_dsa_validate_signature_buffer(image->first_signature, image->first_signature_length, key, image->buffer,
                                            image->first_signed_length);
}

int kz_image_validate_image_signature(kz_image_t* image, kz_dsa_key_t* key)
{
    // Without the length check the unsigned subtraction below would wrap to a huge length.
    if (!image || !image->buffer || image->buffer_length < kz_signature_block_size)
        return -1;
    return kz_dsa_validate_signature_buffer(image->second_signature, image->second_signature_length, key,
                                            image->buffer, image->buffer_length - kz_signature_block_size);
}

int kz_image_validate_image(kz_image_t* image, kz_dsa_key_t* key)
{
    // The second signature is checked only when the first one holds; both must verify against the
    // same key.
    if (kz_image_validate_bss_and_kernel_signature(image, key) != 0)
        return -1;
    return kz_image_validate_image_signature(image, key);
}

} // namespace V4
} // namespace pavo_boot
