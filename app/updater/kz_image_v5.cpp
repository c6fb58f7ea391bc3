/*
 * Parses, builds, extends, signs and verifies version-5 images, which can carry several BSS
 * sections listed in a table behind the image header. A record keeps regions that point into one
 * buffer, plus its own copies of the text and version values from which the headers are generated.
 * Creating an image lays out the kernel and root file system only; each added section then grows
 * the buffer and shifts the regions behind it. Neither step stores headers or signatures, so
 * signing must come last, after the final section has been added. Reading fills the same record,
 * so a fully read image can be signed again.
 */
#include "kz_image_v5.h"

#include "kz/Tracer.h"

#include <endian.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

KZ_LOG_MODULE()

namespace pavo_boot {
namespace V5 {

using namespace image_codec;

namespace {

// The kernel's place in an image without BSS sections; adding sections moves it back, so later
// code takes the offset from the record's kernel region.
constexpr uint32_t kKernelOffset = 4096;

void toHost(uint32_t& word)
{
    // Serves both directions, because converting twice gives the first value back.
    word = be32toh(word);
}

// The distance from offset to the next 4096 boundary, one block further when
// that leaves less than `minimum` bytes.
uint64_t pad(uint64_t offset, uint64_t minimum)
{
    // An offset already on a boundary yields a full 4096, not 0. For a minimum of 128, offset 4196
    // gives 3996, while offset 8100 leaves only 92 bytes and so gives 4188, which ends at 12288.
    const uint64_t first = 4096 - offset % 4096;
    return first < minimum ? 8192 - offset % 4096 : first;
}

void copyField(char (&to)[kz_text_field_size], const char (&from)[kz_text_field_size])
{
    memcpy(to, from, kz_text_field_size);
}

// Parses the buffer up to the first signature block, and on to the second
// one when `whole` is set. The record is filled only when every check passed.
int readFromBuffer(kz_image_t* image, uint8_t* buffer, uint32_t length, bool whole)
{
    // The record needs a whole header before anything is copied; this also keeps the subtraction
    // in the reserve below from wrapping.
    if (!image || !buffer || length < kz_image_header_size)
        return -1;
    kz_image_t r;
    memcpy(&r.header, buffer, kz_image_header_size);
    kz_image_byte_swap_image_header(&r.header);
    const kz_image_header_t& h = r.header;

    // Sums in 64 bits: a header must not wrap its way back into the buffer.
    const uint64_t len = length;
    const uint64_t count = h.bss_count;
    // The count comes from the header and may be huge, so the reservation is capped by how many
    // table entries could fit in the buffer.
    r.bss.reserve(std::min<uint64_t>(count, (len - kz_image_header_size) / kz_bss_header_size));
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = kz_image_header_size + kz_bss_header_size * i;
        // A count larger than the buffer can hold ends here at the first entry that does not fit,
        // so the loop runs no further than the buffer reaches.
        if (at + kz_bss_header_size > len)
            return -1;
        kz_bss_entry_t entry;
        memcpy(&entry.header, buffer + at, kz_bss_header_size);
        kz_image_byte_swap_bss_header(&entry.header);
        entry.header_region = region(buffer, at, kz_bss_header_size);
        r.bss.push_back(entry);
    }
    uint64_t cursor = kz_image_header_size + kz_bss_header_size * count;
    r.header_region = region(buffer, 0, kz_image_header_size);
    // The loop has shown that the whole table lies inside the buffer. With a count of 0 the region
    // is empty and sits right behind the header.
    r.bss_headers_region = region(buffer, kz_image_header_size, kz_bss_header_size * count);
    // The cursor is the end of the table, then of the section handled last. A section that starts
    // before the cursor gets an empty gap, and the cursor still moves to that section's own end.
    for (kz_bss_entry_t& entry : r.bss) {
        const uint64_t end = uint64_t(entry.header.bss_offset) + entry.header.bss_length;
        if (entry.header.bss_offset > len || end > len)
            return -1;
        entry.gap = gap(buffer, cursor, entry.header.bss_offset);
        entry.data = region(buffer, entry.header.bss_offset, entry.header.bss_length);
        cursor = end;
    }

    const uint64_t kernelEnd = uint64_t(h.kernel_offset) + h.kernel_length;
    if (h.kernel_offset > len || kernelEnd > len)
        return -1;
    r.kernel_gap = gap(buffer, cursor, h.kernel_offset);
    r.kernel = region(buffer, h.kernel_offset, h.kernel_length);
    // The first signature covers everything from byte 0 to here, including the header, the table
    // and the BSS sections placed in front of the kernel.
    r.first_signed_length = static_cast<uint32_t>(kernelEnd);

    // Unlike in version 4, the first block lies directly in front of the root file system, not
    // behind the kernel. An offset below 128 would make the subtraction wrap; an offset within the
    // buffer guarantees that the block ends inside it.
    if (h.rootfs_offset < kz_signature_block_size || h.rootfs_offset > len)
        return -1;
    const uint64_t block = h.rootfs_offset - kz_signature_block_size;
    // Empty when the kernel ends at or behind the start of the block.
    r.first_signature_gap = gap(buffer, kernelEnd, block);
    r.first_signature_block = region(buffer, block, kz_signature_block_size);
    r.first_signature_length = loadSignature(buffer + block, r.first_signature);

    if (whole) {
        const uint64_t rootfsEnd = uint64_t(h.rootfs_offset) + h.rootfs_length;
        // Only a whole read needs these bytes. A partial one is content with a buffer that ends at
        // rootfs_offset, and leaves the second block's region unset.
        if (rootfsEnd > len || rootfsEnd + kz_signature_block_size > len)
            return -1;
        r.rootfs = region(buffer, h.rootfs_offset, h.rootfs_length);
        r.second_signature_block = region(buffer, rootfsEnd, kz_signature_block_size);
        r.second_signature_length = loadSignature(buffer + rootfsEnd, r.second_signature);
    }

    // The builder's copies, so that a read image signed again keeps its values.
    copyField(r.hw_model, h.hw_model);
    copyField(r.sw_build_date, h.sw_build_date);
    copyField(r.sw_build_id, h.sw_build_id);
    r.sw_major_version = h.sw_major_version;
    r.sw_minor_version = h.sw_minor_version;
    for (kz_bss_entry_t& entry : r.bss) {
        copyField(entry.hw_make, entry.header.hw_make);
        copyField(entry.mfg_build_id, entry.header.mfg_build_id);
        copyField(entry.mfg_info, entry.header.mfg_info);
    }

    r.buffer = buffer;
    r.buffer_length = length;
    // Ownership stays with the caller of the parser, and the buffer must outlive the record. The
    // move below hands over the section list, and nothing in the record points back into the local
    // one.
    r.owns_buffer = false;
    *image = std::move(r);
    return 0;
}

// Every region of the record, for moving them when bytes are inserted.
template <typename Visit>
void forEachRegion(kz_image_t* image, Visit visit)
{
    // A region added to the record must be listed here too; otherwise insertBytes would leave it
    // pointing into the buffer as it was before realloc.
    for (kz_image_region_t* r : {&image->header_region, &image->bss_headers_region, &image->kernel_gap,
                                 &image->kernel, &image->first_signature_gap, &image->first_signature_block,
                                 &image->rootfs, &image->second_signature_block})
        visit(*r);
    for (kz_bss_entry_t& entry : image->bss)
        for (kz_image_region_t* r : {&entry.header_region, &entry.gap, &entry.data})
            visit(*r);
}

// Inserts `size` zero bytes at `at`: every region from `at` on moves back
// with the bytes. The record must own its buffer.
bool insertBytes(kz_image_t* image, uint32_t at, uint32_t size)
{
    // When realloc fails, the old buffer is still valid and the record has not been changed, so it
    // can still be destroyed normally.
    uint8_t* grown = static_cast<uint8_t*>(realloc(image->buffer, size_t(image->buffer_length) + size));
    if (!grown)
        return false;
    // The ranges may overlap, hence memmove. With 1000 bytes in use, inserting 200 at 300 moves
    // bytes 300 to 999 to 500 to 1199, and the next line clears 300 to 499.
    memmove(grown + at + size, grown + at, image->buffer_length - at);
    memset(grown + at, 0, size);
    image->buffer = grown;
    image->buffer_length += size;
    // Bytes inserted at or in front of the kernel's end lengthen the range of the first signature
    // by the same amount.
    if (image->first_signed_length >= at)
        image->first_signed_length += size;
    forEachRegion(image, [&](kz_image_region_t& r) {
        // The BSS header table grows at its end instead of moving.
        if (&r != &image->bss_headers_region && r.offset >= at)
            r.offset += size;
        // Done for regions in front of the insertion point as well, since realloc may have moved
        // the whole buffer.
        r.data = grown + r.offset;
    });
    return true;
}

// A record whose regions point into a buffer and cover every byte of it.
bool hasLayout(const kz_image_t* image)
{
    // A record from the partial reader has no second signature block and fails here, so it can be
    // neither signed nor extended.
    if (!image || !image->buffer || !image->header_region.data || !image->first_signature_block.data ||
        !image->second_signature_block.data)
        return false;
    for (const kz_bss_entry_t& entry : image->bss)
        if (!entry.header_region.data)
            return false;
    return true;
}

bool signRegion(kz_image_t* image, kz_dsa_key_t* key, uint32_t length, uint8_t* block, uint8_t* signature,
                uint32_t& signatureLength)
{
    uint8_t made[kz_signature_block_size];
    uint32_t madeLength = sizeof made;
    // The result must leave room for the two length bytes: 126 passes and 127 is refused, with the
    // block still unchanged.
    if (kz_dsa_sign_buffer(made, &madeLength, key, image->buffer, length) != 0 ||
        madeLength > kz_signature_max_length)
        return false;
    storeSignature(block, made, madeLength);
    // The record takes its copy from the stored block, so later verification sees what a reader of
    // the image would see.
    signatureLength = loadSignature(block, signature);
    return true;
}

// Generates the header and the BSS headers from the record's copies and
// stores them big-endian.
bool storeHeaders(kz_image_t* image)
{
    KZ_TRACE(6);
    char date[kz_text_field_size];
    if (!buildDate(date)) {
        printf("Failed to create image header!\n");
        return false;
    }
    // Each signing stamps a new build date, also on an image that was read; the other text and the
    // version numbers are carried over.
    copyField(image->sw_build_date, date);
    kz_image_header_t& h = image->header;
    memset(&h, 0, sizeof h);
    h.header_version = kz_image_header_version;
    // Lengths and offsets come from the buffer and the regions, not from the old header, so they
    // include whatever earlier insertions shifted.
    h.image_length = image->buffer_length;
    h.kernel_offset = image->kernel.offset;
    h.kernel_length = image->kernel.length;
    h.rootfs_offset = image->rootfs.offset;
    h.rootfs_length = image->rootfs.length;
    h.bss_count = static_cast<uint32_t>(image->bss.size());
    copyField(h.hw_model, image->hw_model);
    copyField(h.sw_build_date, image->sw_build_date);
    copyField(h.sw_build_id, image->sw_build_id);
    h.sw_major_version = image->sw_major_version;
    h.sw_minor_version = image->sw_minor_version;
    // Only this copy is turned big-endian; the record's header stays in host order for printing.
    kz_image_header_t stored = h;
    kz_image_byte_swap_image_header(&stored);
    memcpy(image->header_region.data, &stored, kz_image_header_size);

    for (kz_bss_entry_t& entry : image->bss) {
        kz_bss_header_t& b = entry.header;
        memset(&b, 0, sizeof b);
        copyField(b.hw_make, entry.hw_make);
        // Sections move when later ones are added, so their offsets are final only now. The length
        // is the padded one: 10 bytes of input are recorded as 12.
        b.bss_offset = entry.data.offset;
        b.bss_length = entry.data.length;
        copyField(b.mfg_build_id, entry.mfg_build_id);
        copyField(b.mfg_info, entry.mfg_info);
        kz_bss_header_t storedBss = b;
        kz_image_byte_swap_bss_header(&storedBss);
        memcpy(entry.header_region.data, &storedBss, kz_bss_header_size);
    }
    return true;
}

} // namespace

int kz_image_read_image_from_buffer(kz_image_t* image, uint8_t* buffer, uint32_t length)
{
    KZ_TRACE(6);
    return readFromBuffer(image, buffer, length, true);
}

int kz_image_read_bss_and_kernel_from_buffer(kz_image_t* image, uint8_t* buffer, uint32_t length)
{
    KZ_TRACE(6);
    return readFromBuffer(image, buffer, length, false);
}

int kz_image_read_image_header_from_file(kz_image_header_t* header, FILE* file)
{
    KZ_TRACE(6);
    if (!header || !file)
        return -1;
    kz_image_header_t read;
    // Starts at the file's current position, and a truncated header counts as a failed read. The
    // caller's header is written only once the version has matched.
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
    KZ_TRACE(6);
    if (!image || !path)
        return -1;
    uint32_t length = 0;
    uint8_t* buffer = readImageFile(path, &imageLengthInFile, length);
    // The parser does not free on failure, so the buffer is released here; free accepts the null
    // of a failed read.
    if (!buffer || kz_image_read_image_from_buffer(image, buffer, length) != 0) {
        free(buffer);
        return -1;
    }
    // Set after parsing, because the parser overwrites the record with the flag cleared. Owning
    // the buffer is also what lets kz_image_add_bss grow it.
    image->owns_buffer = true;
    return 0;
}

int kz_image_byte_swap_image_header(kz_image_header_t* header)
{
    KZ_TRACE(6);
    if (!header)
        return -1;
    // Converts the integers only, leaving the text bytes alone. Readers call it after loading, and
    // storeHeaders calls it on a copy before storing.
    toHost(header->header_version);
    toHost(header->image_length);
    toHost(header->kernel_offset);
    toHost(header->kernel_length);
    toHost(header->rootfs_offset);
    toHost(header->rootfs_length);
    toHost(header->bss_count);
    toHost(header->sw_major_version);
    toHost(header->sw_minor_version);
    return 0;
}

int kz_image_byte_swap_bss_header(kz_bss_header_t* header)
{
    KZ_TRACE(6);
    if (!header)
        return -1;
    toHost(header->bss_offset);
    toHost(header->bss_length);
    return 0;
}

int kz_image_byte_swap_buffer(uint8_t* buffer, uint32_t length)
{
    KZ_TRACE(6);
    return byteSwapBuffer(buffer, length);
}

int kz_image_create_image(kz_image_t* image, kz_image_create_options_t* options)
{
    KZ_TRACE(6);
    // A null part is accepted only with length 0, which gives an empty region.
    if (!image || !options || (!options->kernel && options->kernel_length) ||
        (!options->rootfs && options->rootfs_length))
        return -1;
    // A kernel of 5001 bytes takes a slot of 5004 and ends at 9100; the distance of 3188 puts the
    // root file system at 12288. With 10 bytes of root file system, a slot of 12, that ends at
    // 12300 and the total is 12428.
    const uint64_t kernelSlot = roundUp4(options->kernel_length);
    const uint64_t kernelEnd = kKernelOffset + kernelSlot;
    const uint64_t distance = pad(kernelEnd, kz_signature_block_size);
    const uint64_t rootfsOffset = kernelEnd + distance;
    const uint64_t rootfsSlot = roundUp4(options->rootfs_length);
    const uint64_t rootfsEnd = rootfsOffset + rootfsSlot;
    const uint64_t total = rootfsEnd + kz_signature_block_size;
    // Each offset above is at most the total, so the 32-bit casts below lose nothing.
    if (total > UINT32_MAX)
        return -1;
    // The zero fill supplies the padding behind both parts, and keeps the gaps and the places of
    // headers and signatures at zero until signing.
    uint8_t* buffer = static_cast<uint8_t*>(calloc(total, 1));
    if (!buffer)
        return -1;
    if (options->kernel_length)
        memcpy(buffer + kKernelOffset, options->kernel, options->kernel_length);
    if (options->rootfs_length)
        memcpy(buffer + rootfsOffset, options->rootfs, options->rootfs_length);

    kz_image_t r;
    r.buffer = buffer;
    r.buffer_length = static_cast<uint32_t>(total);
    r.owns_buffer = true;
    r.header_region = region(buffer, 0, kz_image_header_size);
    r.bss_headers_region = region(buffer, kz_image_header_size, 0);
    r.kernel_gap = region(buffer, kz_image_header_size, pad(kz_image_header_size, 4));
    r.kernel = region(buffer, kKernelOffset, kernelSlot);
    // The gap comes in front of the block here: with the kernel ending at 9100 and a distance of
    // 3188 it is 3060 bytes, and the block starts at 12160.
    r.first_signature_gap = region(buffer, kernelEnd, distance - kz_signature_block_size);
    r.first_signature_block = region(buffer, rootfsOffset - kz_signature_block_size, kz_signature_block_size);
    r.rootfs = region(buffer, rootfsOffset, rootfsSlot);
    r.second_signature_block = region(buffer, rootfsEnd, kz_signature_block_size);
    r.first_signed_length = static_cast<uint32_t>(kernelEnd);
    // The values are kept in the record, not yet in the header; storeHeaders copies them over when
    // the image is signed.
    copyText(r.hw_model, options->hw_model);
    copyText(r.sw_build_id, options->sw_build_id);
    r.sw_major_version = options->sw_major_version;
    r.sw_minor_version = options->sw_minor_version;
    *image = std::move(r);
    return 0;
}

int kz_image_add_bss(kz_image_t* image, kz_image_add_bss_options_t* options)
{
    KZ_TRACE(6);
    // Insertion grows the buffer: only a buffer of the record's own.
    if (!image || !options || !image->owns_buffer || !hasLayout(image) || (!options->data && options->length))
        return -1;
    const uint64_t index = image->bss.size();
    const uint64_t headerAt = kz_image_header_size + kz_bss_header_size * index;
    const uint64_t slot = roundUp4(options->length);
    // The data goes behind the previous section's data; the first section's
    // behind the BSS header table, which is 200 bytes longer by then.
    const uint64_t place = index == 0 ? headerAt + kz_bss_header_size
                                      : uint64_t(image->bss.back().data.offset) + image->bss.back().data.length +
                                            kz_bss_header_size;
    // If the previous section ends at 4108, the place is 4308 once the table has grown by 200;
    // padding of 3884 then puts the new data at 8192. A place already on a boundary gets a full
    // 4096 bytes.
    const uint64_t padding = pad(place, 0);
    // Checked before the buffer is touched, so that the new length and the casts below fit in 32
    // bits.
    if (uint64_t(image->buffer_length) + kz_bss_header_size + padding + slot > UINT32_MAX)
        return -1;

    // The table grows first, because place already counts the 200 bytes this inserts.
    if (!insertBytes(image, static_cast<uint32_t>(headerAt), kz_bss_header_size))
        return -1;
    image->bss_headers_region.length += kz_bss_header_size;
    if (!insertBytes(image, static_cast<uint32_t>(place), static_cast<uint32_t>(padding + slot)))
        return -1;

    // Built after both insertions, because each may move the buffer and the entry is not yet in
    // the list that insertBytes updates.
    kz_bss_entry_t entry;
    entry.header_region = region(image->buffer, headerAt, kz_bss_header_size);
    entry.gap = region(image->buffer, place, padding);
    entry.data = region(image->buffer, place + padding, slot);
    if (options->length) {
        memcpy(entry.data.data, options->data, options->length);
        // Swaps the given bytes, not the padded slot: of 10 bytes the first 8 are reversed in two
        // words, and the last 2 stay ahead of the zero padding.
        if (options->swap)
            kz_image_byte_swap_buffer(entry.data.data, options->length);
    }
    copyText(entry.hw_make, options->hw_make);
    copyText(entry.mfg_build_id, options->mfg_build_id);
    copyText(entry.mfg_info, options->mfg_info);
    image->bss.push_back(entry);
    return 0;
}

int kz_image_read_file_to_buffer(const char* path, uint8_t** buffer, uint32_t* length)
{
    KZ_TRACE(6);
    return readFileToBuffer(path, buffer, length);
}

int kz_image_write_buffer_to_file(const char* path, const uint8_t* buffer, uint32_t length)
{
    KZ_TRACE(6);
    return writeBufferToFile(path, buffer, length);
}

int kz_image_write_image_to_file(kz_image_t* image, const char* path)
{
    KZ_TRACE(6);
    if (!image || !image->buffer || writeBufferToFile(path, image->buffer, image->buffer_length) != 0) {
        printf("Failed to write image to file!\n");
        return -1;
    }
    return 0;
}

int kz_image_print_headers(const kz_image_t* image)
{
    KZ_TRACE(6);
    if (!image)
        return -1;
    // The header is filled by parsing or by signing, so a newly created image has its values to
    // show only once it has been signed.
    const kz_image_header_t& h = image->header;
    printf("print_header: \n");
    printf("    %-18s= %u\n", "header_version", h.header_version);
    printf("    %-18s= %u\n", "image_length", h.image_length);
    printf("    %-18s= %u\n", "kernel_offset", h.kernel_offset);
    printf("    %-18s= %u\n", "kernel_length", h.kernel_length);
    printf("    %-18s= %u\n", "rootfs_offset", h.rootfs_offset);
    printf("    %-18s= %u\n", "rootfs_length", h.rootfs_length);
    printf("    %-18s= %u\n", "bss_count", h.bss_count);
    printf("    %-18s= %s\n", "hw_model", fieldText(h.hw_model).c_str());
    printf("    %-18s= %s\n", "sw_build_date", fieldText(h.sw_build_date).c_str());
    printf("    %-18s= %s\n", "sw_build_id", fieldText(h.sw_build_id).c_str());
    printf("    %-18s= %u\n", "sw_major_version", h.sw_major_version);
    printf("    %-18s= %u\n", "sw_minor_version", h.sw_minor_version);
    // Walks the record's own list instead of the header's bss_count, so it cannot run past the
    // sections that are really held.
    for (size_t i = 0; i < image->bss.size(); ++i) {
        const kz_bss_header_t& b = image->bss[i].header;
        printf("    BSS %zu:\n", i);
        printf("        %-14s= %s\n", "hw_make", fieldText(b.hw_make).c_str());
        printf("        %-14s= %u\n", "bss_offset", b.bss_offset);
        printf("        %-14s= %u\n", "bss_length", b.bss_length);
        printf("        %-14s= %s\n", "mfg_build_id", fieldText(b.mfg_build_id).c_str());
        printf("        %-14s= %s\n", "mfg_info", fieldText(b.mfg_info).c_str());
    }
    return 0;
}

void kz_image_destroy_image(kz_image_t* image)
{
    KZ_TRACE(6);
    if (!image)
        return;
    // Frees only an owned buffer; the reset below also empties the section list and makes a
    // repeated call harmless.
    if (image->owns_buffer)
        free(image->buffer);
    *image = kz_image_t();
}

int kz_image_sign_image(kz_image_t* image, kz_dsa_key_t* key)
{
    KZ_TRACE(6);
    // The tests run from left to right, so a missing key or an incomplete record is refused before
    // any stored header is rewritten.
    if (!hasLayout(image) || !key || !storeHeaders(image))
        return -1;
    if (!signRegion(image, key, image->first_signed_length, image->first_signature_block.data,
                    image->first_signature, image->first_signature_length))
        return -1;
    // Comes second because its range, everything but the last 128 bytes, includes the first block
    // that was just stored.
    return signRegion(image, key, image->buffer_length - kz_signature_block_size, image->second_signature_block.data,
                      image->second_signature, image->second_signature_length)
               ? 0
               : -1;
}

int kz_image_validate_bss_and_kernel_signature(kz_image_t* image, kz_dsa_key_t* key)
{
    KZ_TRACE(6);
    if (!image || !image->buffer)
        return -1;
    // The signature is the record's copy from parsing or signing, and the length reaches to the
    // kernel's end, so this check also works on a partially read image.
    return kz_dsa_validate_signature_buffer(image->first_signature, image->first_signature_length, key, image->buffer,
                                            image->first_signed_length);
}

int kz_image_validate_image_signature(kz_image_t* image, kz_dsa_key_t* key)
{
    KZ_TRACE(6);
    // A shorter buffer would make the unsigned length below wrap around.
    if (!image || !image->buffer || image->buffer_length < kz_signature_block_size)
        return -1;
    return kz_dsa_validate_signature_buffer(image->second_signature, image->second_signature_length, key,
                                            image->buffer, image->buffer_length - kz_signature_block_size);
}

int kz_image_validate_image(kz_image_t* image, kz_dsa_key_t* key)
{
    KZ_TRACE(6);
    // Stops at the first failure, so success means that both signatures hold for the same key. A
    // partially read image cannot pass, as it has no second signature loaded.
    if (kz_image_validate_bss_and_kernel_signature(image, key) != 0)
        return -1;
    return kz_image_validate_image_signature(image, key);
}

} // namespace V5
} // namespace pavo_boot
