#pragma once

// What the version-4 and version-5 image codecs share: the region record,
// the 128-byte signature block, the 64-byte text fields and the file helpers.

#include <cstdint>
#include <cstdio>
#include <string>

namespace pavo_boot {

constexpr uint32_t kz_signature_block_size = 128;
constexpr uint32_t kz_signature_max_length = 126;   // what fits in front of the two length bytes
constexpr uint32_t kz_text_field_size = 64;
// The file readers take no image longer than this; it is also the largest
// image that is ever valid.
constexpr uint32_t kz_image_max_file_length = 32u * 1024u * 1024u;

// One region of an image's layout (gaps included): where it lies in the
// buffer that was parsed or built.
struct kz_image_region_t {
    uint8_t* data = nullptr;
    uint32_t offset = 0;
    uint32_t length = 0;
};

namespace image_codec {

// A region that the caller has checked lies inside the buffer.
kz_image_region_t region(uint8_t* buffer, uint64_t offset, uint64_t length);
// The bytes from `from` up to `to`; none when `to` lies before `from`, as
// the layout does not promise that regions come in order.
kz_image_region_t gap(uint8_t* buffer, uint64_t from, uint64_t to);

// Zeroes the block and puts the signature right-aligned before its two
// little-endian length bytes. length must be at most 126.
void storeSignature(uint8_t* block, const uint8_t* signature, uint32_t length);
// The signature of a block, into out (128 bytes); its length, or 0 (no
// signature, which never verifies) when the length bytes announce more than
// fits in the block.
uint32_t loadSignature(const uint8_t* block, uint8_t* out);

int byteSwapBuffer(uint8_t* buffer, uint32_t length);
int readFileToBuffer(const char* path, uint8_t** buffer, uint32_t* length);
int writeBufferToFile(const char* path, const uint8_t* buffer, uint32_t length);
// The image in the file at `path`, read whole once the codec's own header
// reader (`imageLength`) has told its length; null (nothing allocated) when
// the header is refused or the length passes the file or
// kz_image_max_file_length. The caller frees the buffer.
uint8_t* readImageFile(const char* path, bool (*imageLength)(FILE* file, uint32_t& length), uint32_t& length);

// A bounded copy: at most 64 characters, the rest zero, no terminator when
// the text fills the field.
void copyText(char (&field)[kz_text_field_size], const char* text);
// The text of a field up to its first zero byte, never past the field.
std::string fieldText(const char (&field)[kz_text_field_size]);
// The field holds the value, compared over at most 64 characters.
bool sameText(const char (&field)[kz_text_field_size], const std::string& value);
// Appends one printf-formatted line and a newline.
void appendLine(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The current local time as "%Y:%m:%d-%H:%M:%S"; false when it is unknown.
bool buildDate(char (&field)[kz_text_field_size]);

uint64_t roundUp4(uint64_t value);

} // namespace image_codec
} // namespace pavo_boot
