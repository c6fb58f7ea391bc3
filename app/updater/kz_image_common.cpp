/*
 * Helpers for working on images in memory: they describe byte ranges of a buffer, pack signatures
 * into fixed blocks, move whole files in and out, and fill and compare fixed-size text fields.
 * Buffers returned by the two file readers come from calloc and belong to the caller, who releases
 * them with free.
 */
#include "kz_image_common.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

namespace pavo_boot {
namespace image_codec {

// Points into buffer without copying, so it lasts only as long as the buffer does. Offset and
// length must fit 32 bits.
kz_image_region_t region(uint8_t* buffer, uint64_t offset, uint64_t length)
{
    kz_image_region_t r;
    r.data = buffer + offset;
    r.offset = static_cast<uint32_t>(offset);
    r.length = static_cast<uint32_t>(length);
    return r;
}

kz_image_region_t gap(uint8_t* buffer, uint64_t from, uint64_t to)
{
    return region(buffer, from, to > from ? to - from : 0);
}

// The signature is placed to end at kz_signature_max_length, with zeros before it, and its length
// follows low byte first: 66 is stored as 66 and 0. One that is too long leaves an all-zero block.
void storeSignature(uint8_t* block, const uint8_t* signature, uint32_t length)
{
    memset(block, 0, kz_signature_block_size);
    if (length > kz_signature_max_length)
        length = 0;
    if (length)
        memcpy(block + kz_signature_max_length - length, signature, length);
    block[126] = static_cast<uint8_t>(length & 0xff);
    block[127] = static_cast<uint8_t>(length >> 8);
}

// Reverses storeSignature and puts the signature at the start of out, which must hold
// kz_signature_block_size bytes.
uint32_t loadSignature(const uint8_t* block, uint8_t* out)
{
    memset(out, 0, kz_signature_block_size);
    const uint32_t length = block[126] + 256u * block[127];
    // Checked before the copy, because the subtraction below would wrap for a larger length.
    if (length > kz_signature_max_length)
        return 0;
    memcpy(out, block + kz_signature_max_length - length, length);
    return length;
}

// Bytes 1 2 3 4 become 4 3 2 1. Bytes after the last whole word stay as they are: of 10 bytes, the
// last two.
int byteSwapBuffer(uint8_t* buffer, uint32_t length)
{
    if (!buffer && length)
        return -1;
    for (uint32_t i = 0; i + 4 <= length; i += 4) {
        uint8_t* w = buffer + i;
        const uint8_t b0 = w[0], b1 = w[1];
        w[0] = w[3];
        w[1] = w[2];
        w[2] = b1;
        w[3] = b0;
    }
    return 0;
}

int readFileToBuffer(const char* path, uint8_t** buffer, uint32_t* length)
{
    if (!path || !buffer || !length)
        return -1;
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<uint64_t>(info.st_size) > std::numeric_limits<uint32_t>::max())
        return -1;
    const size_t size = static_cast<size_t>(info.st_size);
    // An empty file still gets one byte, so a null pointer can only mean that memory ran out.
    uint8_t* bytes = static_cast<uint8_t*>(calloc(size ? size : 1, 1));
    if (!bytes)
        return -1;
    FILE* file = fopen(path, "rb");
    if (!file || fread(bytes, 1, size, file) != size) {
        if (file)
            fclose(file);
        free(bytes);
        return -1;
    }
    fclose(file);
    *buffer = bytes;
    *length = static_cast<uint32_t>(size);
    return 0;
}

int writeBufferToFile(const char* path, const uint8_t* buffer, uint32_t length)
{
    if (!path || (!buffer && length))
        return -1;
    FILE* file = fopen(path, "wb");
    if (!file)
        return -1;
    const bool written = length == 0 || fwrite(buffer, length, 1, file) == 1;
    // fclose runs even after a failed write, and its result counts because buffered bytes may
    // reach the file only then.
    return fclose(file) == 0 && written ? 0 : -1;
}

namespace {

// The file's length, its position left where it was; false when unknown.
bool fileLength(FILE* file, uint64_t& length)
{
    struct stat info;
    if (!file || fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
        return false;
    length = static_cast<uint64_t>(info.st_size);
    return true;
}

} // namespace

// imageLength may move the file position, hence the seek back before reading. A file longer than
// the image is accepted and its rest not read; a shorter one gives null.
uint8_t* readImageFile(const char* path, bool (*imageLength)(FILE* file, uint32_t& length), uint32_t& length)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return nullptr;
    uint64_t fileSize = 0;
    uint8_t* buffer = nullptr;
    if (imageLength(file, length) && fileLength(file, fileSize) && length <= kz_image_max_file_length &&
        length <= fileSize) {
        buffer = static_cast<uint8_t*>(calloc(length, 1));
        if (buffer && (fseek(file, 0, SEEK_SET) != 0 || fread(buffer, 1, length, file) != length)) {
            free(buffer);
            buffer = nullptr;
        }
    }
    fclose(file);
    return buffer;
}

// Text that fills the field leaves no zero byte at its end, which is why fieldText and sameText
// stop at the field's size.
void copyText(char (&field)[kz_text_field_size], const char* text)
{
    memset(field, 0, sizeof field);
    if (text)
        strncpy(field, text, sizeof field);
}

std::string fieldText(const char (&field)[kz_text_field_size])
{
    return std::string(field, strnlen(field, sizeof field));
}

// A value longer than the field matches when its first kz_text_field_size bytes do, just where
// copyText would have cut it.
bool sameText(const char (&field)[kz_text_field_size], const std::string& value)
{
    return strncmp(field, value.c_str(), kz_text_field_size) == 0;
}

void appendLine(std::string& out, const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    // Cuts the text at 255 characters; the line end is added afterwards and so is kept.
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
    out += '\n';
}

bool buildDate(char (&field)[kz_text_field_size])
{
    memset(field, 0, sizeof field);
    const time_t now = time(nullptr);
    struct tm local;
    if (now == static_cast<time_t>(-1) || !localtime_r(&now, &local))
        return false;
    return strftime(field, sizeof field, "%Y:%m:%d-%H:%M:%S", &local) > 0;
}

uint64_t roundUp4(uint64_t value)
{
    // 5 gives 8, and 8 stays 8.
    return (value + 3u) & ~uint64_t(3);
}

} // namespace image_codec
} // namespace pavo_boot
