#pragma once

// The version-4 firmware image: its layout, readers, builder, signing and
// verification.
//
// Layout, in file order: the 412-byte header at 0; a gap; the BSS data at
// bss_offset and, right behind it, the 20-byte BSS header that places the
// rest; a gap; the kernel, followed directly by the first signature block; a
// gap; the root file system, followed directly by the second signature
// block. Every integer is a big-endian 32-bit word in the file and in host
// order in the record.
//
// The functions answer 0 or -1 and never throw. Headers come from the network
// and from flash: every reader keeps each access inside the buffer it was
// given, whatever the header says.

#include "kz_dsa.h"
#include "kz_image_common.h"

#include <cstdint>
#include <cstdio>

namespace pavo_boot {
namespace V4 {

constexpr uint32_t kz_image_header_version = 4;
constexpr uint32_t kz_image_header_size = 412;
constexpr uint32_t kz_bss_header_size = 20;
// Where the builder puts the BSS data.
constexpr uint32_t kz_image_bss_offset = 4096;

struct kz_image_header_t {
    uint32_t header_version;
    uint32_t header_length;
    uint32_t image_length;
    uint32_t bss_offset;
    uint32_t bss_length;
    char sw_build_date[kz_text_field_size];   // local time, "%Y:%m:%d-%H:%M:%S"
    char hw_make[kz_text_field_size];
    char hw_model[kz_text_field_size];
    char mfg_build_id[kz_text_field_size];
    char mfg_info[kz_text_field_size];
    char sw_build_id[kz_text_field_size];
    uint32_t sw_major_version;
    uint32_t sw_minor_version;
};
static_assert(sizeof(kz_image_header_t) == kz_image_header_size, "the header is stored as it lies in memory");

struct kz_bss_header_t {
    uint32_t bss_header_length;
    uint32_t kernel_offset;
    uint32_t kernel_length;
    uint32_t rootfs_offset;
    uint32_t rootfs_length;
};
static_assert(sizeof(kz_bss_header_t) == kz_bss_header_size, "the BSS header is stored as it lies in memory");

// One image: the buffer, the headers in host order, every region of the
// layout and the two signatures. A record read from a file or built owns its
// buffer; one read from a caller's buffer points into it.
struct kz_image_t {
    uint8_t* buffer = nullptr;
    uint32_t buffer_length = 0;
    bool owns_buffer = false;

    kz_image_header_t header{};
    kz_bss_header_t bss_header{};

    kz_image_region_t header_region;
    kz_image_region_t bss_gap;
    kz_image_region_t bss;
    kz_image_region_t bss_header_region;
    kz_image_region_t kernel_gap;
    kz_image_region_t kernel;
    kz_image_region_t first_signature_block;
    kz_image_region_t rootfs_gap;
    kz_image_region_t rootfs;
    kz_image_region_t second_signature_block;

    uint8_t first_signature[kz_signature_block_size]{};
    uint32_t first_signature_length = 0;
    uint8_t second_signature[kz_signature_block_size]{};
    uint32_t second_signature_length = 0;
    // Bytes the first signature covers: from 0 to the end of the kernel.
    uint32_t first_signed_length = 0;
};

struct kz_image_create_options_t {
    const uint8_t* kernel = nullptr;
    uint32_t kernel_length = 0;
    const uint8_t* rootfs = nullptr;
    uint32_t rootfs_length = 0;
    const uint8_t* bss = nullptr;
    uint32_t bss_length = 0;
    kz_dsa_key_t key{};   // private; the image is signed as it is built
    const char* hw_make = nullptr;
    const char* hw_model = nullptr;
    const char* mfg_build_id = nullptr;
    const char* mfg_info = nullptr;
    const char* sw_build_id = nullptr;
    uint32_t sw_major_version = 0;
    uint32_t sw_minor_version = 0;
    // Reverse the bytes of each 32-bit word of that part as it is copied in.
    uintptr_t swap_bss = 0;
    uintptr_t swap_kernel = 0;
    uintptr_t swap_rootfs = 0;
};

int kz_image_read_image_from_buffer(kz_image_t* image, uint8_t* buffer, uint32_t length);
// Refuses an image_length beyond the file or above kz_image_max_file_length
// before it allocates.
int kz_image_read_image_from_file(kz_image_t* image, const char* path);
// One header, in host order; fails unless it is a version-4 header.
int kz_image_read_image_header_from_file(kz_image_header_t* header, FILE* file);
// Everything up to the first signature block, which is all the buffer needs
// to hold; the root file system stays unread.
int kz_image_read_bss_and_kernel_from_buffer(kz_image_t* image, uint8_t* buffer, uint32_t length);

int kz_image_byte_swap_image_header(kz_image_header_t* header);
int kz_image_byte_swap_bss_header(kz_bss_header_t* header);
// Reverses each complete 32-bit word; a trailing part word stays as it is.
int kz_image_byte_swap_buffer(uint8_t* buffer, uint32_t length);

// Lays out, fills and signs a new image; the record owns it.
int kz_image_create_image(kz_image_t* image, kz_image_create_options_t* options);

int kz_image_read_file_to_buffer(const char* path, uint8_t** buffer, uint32_t* length);   // free() the buffer
int kz_image_write_buffer_to_file(const char* path, const uint8_t* buffer, uint32_t length);
int kz_image_write_image_to_file(kz_image_t* image, const char* path);
int kz_image_print_headers(const kz_image_t* image);
void kz_image_destroy_image(kz_image_t* image);

// Stores the headers, then signs the first region and stores its block, then
// the second region (which holds the first block).
int kz_image_sign_image(kz_image_t* image, kz_dsa_key_t* key);
int kz_image_validate_image(kz_image_t* image, kz_dsa_key_t* key);
// The second signature over all of the parsed buffer but its last 128 bytes.
int kz_image_validate_image_signature(kz_image_t* image, kz_dsa_key_t* key);
// The first signature over the bytes up to the end of the kernel.
int kz_image_validate_bss_and_kernel_signature(kz_image_t* image, kz_dsa_key_t* key);

} // namespace V4
} // namespace pavo_boot
