#pragma once

// The version-5 firmware image: its layout, readers, builder, signing and
// verification.
//
// Layout, in file order: the 228-byte header at 0; bss_count 200-byte BSS
// headers back to back, one per hardware maker whose boxes take the image;
// each maker's BSS data behind a gap of its own; a gap; the kernel; a gap;
// the first signature block, directly in front of the root file system; the
// root file system, followed directly by the second signature block. Every
// integer is a big-endian 32-bit word in the file and in host order in the
// record.
//
// The builder lays an image out without headers; kz_image_add_bss inserts
// makers' sections, and kz_image_sign_image writes the headers from the
// record's copies of their values and then signs.
//
// The functions answer 0 or -1 and never throw. Every reader keeps each
// access inside the buffer it was given, whatever the header says.

#include "kz_dsa.h"
#include "kz_image_common.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace pavo_boot {
namespace V5 {

constexpr uint32_t kz_image_header_version = 5;
constexpr uint32_t kz_image_header_size = 228;
constexpr uint32_t kz_bss_header_size = 200;

struct kz_image_header_t {
    uint32_t header_version;
    uint32_t image_length;
    uint32_t kernel_offset;
    uint32_t kernel_length;
    uint32_t rootfs_offset;
    uint32_t rootfs_length;
    uint32_t bss_count;
    char hw_model[kz_text_field_size];
    char sw_build_date[kz_text_field_size];   // local time, "%Y:%m:%d-%H:%M:%S"
    char sw_build_id[kz_text_field_size];
    uint32_t sw_major_version;
    uint32_t sw_minor_version;
};
static_assert(sizeof(kz_image_header_t) == kz_image_header_size, "the header is stored as it lies in memory");

struct kz_bss_header_t {
    char hw_make[kz_text_field_size];
    uint32_t bss_offset;
    uint32_t bss_length;
    char mfg_build_id[kz_text_field_size];
    char mfg_info[kz_text_field_size];
};
static_assert(sizeof(kz_bss_header_t) == kz_bss_header_size, "the BSS header is stored as it lies in memory");

// One maker's section: its header in host order, where its header and data
// lie, and the builder's copies of its texts.
struct kz_bss_entry_t {
    kz_bss_header_t header{};
    kz_image_region_t header_region;
    kz_image_region_t gap;
    kz_image_region_t data;
    char hw_make[kz_text_field_size]{};
    char mfg_build_id[kz_text_field_size]{};
    char mfg_info[kz_text_field_size]{};
};

// One image: the buffer, the headers in host order, every region of the
// layout, the two signatures and the builder's copies of the header's
// values. A record read from a file or built owns its buffer; one read from a
// caller's buffer points into it.
struct kz_image_t {
    uint8_t* buffer = nullptr;
    uint32_t buffer_length = 0;
    bool owns_buffer = false;

    kz_image_header_t header{};
    std::vector<kz_bss_entry_t> bss;

    kz_image_region_t header_region;
    kz_image_region_t bss_headers_region;   // all BSS headers
    kz_image_region_t kernel_gap;
    kz_image_region_t kernel;
    kz_image_region_t first_signature_gap;
    kz_image_region_t first_signature_block;
    kz_image_region_t rootfs;
    kz_image_region_t second_signature_block;

    uint8_t first_signature[kz_signature_block_size]{};
    uint32_t first_signature_length = 0;
    uint8_t second_signature[kz_signature_block_size]{};
    uint32_t second_signature_length = 0;
    // Bytes the first signature covers: from 0 to the end of the kernel.
    uint32_t first_signed_length = 0;

    char hw_model[kz_text_field_size]{};
    char sw_build_date[kz_text_field_size]{};
    char sw_build_id[kz_text_field_size]{};
    uint32_t sw_major_version = 0;
    uint32_t sw_minor_version = 0;
};

struct kz_image_create_options_t {
    const uint8_t* kernel = nullptr;
    uint32_t kernel_length = 0;
    const uint8_t* rootfs = nullptr;
    uint32_t rootfs_length = 0;
    const char* hw_model = nullptr;
    const char* sw_build_id = nullptr;
    uint32_t sw_major_version = 0;
    uint32_t sw_minor_version = 0;
};

struct kz_image_add_bss_options_t {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    const char* hw_make = nullptr;
    const char* mfg_build_id = nullptr;
    const char* mfg_info = nullptr;
    uintptr_t swap = 0;   // reverse the bytes of each 32-bit word as it is copied in
};

// Does not look at header_version: callers that care try version 4 first.
int kz_image_read_image_from_buffer(kz_image_t* image, uint8_t* buffer, uint32_t length);
// Refuses an image_length beyond the file or above kz_image_max_file_length
// before it allocates.
int kz_image_read_image_from_file(kz_image_t* image, const char* path);
// The fixed header only, in host order; fails unless it is a version-5 header.
int kz_image_read_image_header_from_file(kz_image_header_t* header, FILE* file);
// Everything up to the first signature block, which is all the buffer needs
// to hold; the root file system stays unread.
int kz_image_read_bss_and_kernel_from_buffer(kz_image_t* image, uint8_t* buffer, uint32_t length);

int kz_image_byte_swap_image_header(kz_image_header_t* header);
int kz_image_byte_swap_bss_header(kz_bss_header_t* header);
// Reverses each complete 32-bit word; a trailing part word stays as it is.
int kz_image_byte_swap_buffer(uint8_t* buffer, uint32_t length);

// Lays out a new image with the kernel and root file system and no BSS
// section; no header and no signature yet.
int kz_image_create_image(kz_image_t* image, kz_image_create_options_t* options);
// Inserts one maker's section behind the ones already there.
int kz_image_add_bss(kz_image_t* image, kz_image_add_bss_options_t* options);

int kz_image_read_file_to_buffer(const char* path, uint8_t** buffer, uint32_t* length);   // free() the buffer
int kz_image_write_buffer_to_file(const char* path, const uint8_t* buffer, uint32_t length);
int kz_image_write_image_to_file(kz_image_t* image, const char* path);
int kz_image_print_headers(const kz_image_t* image);
void kz_image_destroy_image(kz_image_t* image);

// Writes the headers (with the current time as build date), then signs the
// first region and stores its block, then the second region.
int kz_image_sign_image(kz_image_t* image, kz_dsa_key_t* key);
int kz_image_validate_image(kz_image_t* image, kz_dsa_key_t* key);
// The second signature over all of the parsed buffer but its last 128 bytes.
int kz_image_validate_image_signature(kz_image_t* image, kz_dsa_key_t* key);
// The first signature over the bytes up to the end of the kernel.
int kz_image_validate_bss_and_kernel_signature(kz_image_t* image, kz_dsa_key_t* key);

} // namespace V5
} // namespace pavo_boot
