/*
 * Converts between hexadecimal text and numbers or bytes, and adds an IPv4 parser, bit-field
 * access, test numbers and a checked formatted print. The fixed-width readers all go through
 * pairs(), which parses, and the wider ones through join(), which assembles the value. The
 * byte-buffer readers call ASCIItoHEX8 once per pair. The functions keep no state between calls;
 * output buffers belong to the caller.
 */
#include "library/bist_util.h"

#include "library/bist_status.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

/* sscanf stops at the end of the text, so a short text fails the pairs it
 * lacks instead of reading past its end. */
static int pairs(const char* text, unsigned values[8], int count)
{
    if (!text)
        return 0;
    static const char* const kFormats[] = {"", "%02X", "%02X%02X", "%02X%02X%02X", "%02X%02X%02X%02X"};
    /* Unused value pointers are harmless, as sscanf ignores surplus arguments. Only counts 1 to 4
       and 8 are meaningful here. */
    if (count <= 4)
        return sscanf(text, kFormats[count], &values[0], &values[1], &values[2], &values[3]) == count;
    return sscanf(text, "%02X%02X%02X%02X%02X%02X%02X%02X", &values[0], &values[1], &values[2],
                  &values[3], &values[4], &values[5], &values[6], &values[7]) == count;
}

static u64 join(const unsigned* values, int count)
{
    u64 value = 0;
    /* First pair ends up most significant: "1234" gives 0x12 and 0x34, joined to 0x1234. */
    for (int i = 0; i < count; ++i)
        value = (value << 8) | (values[i] & 0xFFu);
    return value;
}

u8 ASCIItoHEX8(const char* text)
{
    unsigned v[8];
    /* The failure value is also what the text "FF" gives, so a caller cannot tell the two apart. */
    return pairs(text, v, 1) ? (u8)v[0] : 0xFFu;
}

u16 ASCIItoHEX16(const char* text)
{
    unsigned v[8];
    return pairs(text, v, 2) ? (u16)join(v, 2) : 0xFFFFu;
}

u32 ASCIItoHEX24(const char* text)
{
    unsigned v[8];
    return pairs(text, v, 3) ? (u32)join(v, 3) : 0xFFFFFFu;
}

u32 ASCIItoHEX32(const char* text)
{
    unsigned v[8];
    return pairs(text, v, 4) ? (u32)join(v, 4) : 0xFFFFFFFFu;
}

u64 ASCIItoHEX64(const char* text)
{
    unsigned v[8];
    return pairs(text, v, 8) ? join(v, 8) : 0;
}

u64 ASCIItoHEX(const char* text, u32 bytes)
{
    switch (bytes) {
    case 2: return ASCIItoHEX16(text);
    case 3: return ASCIItoHEX24(text);
    case 4: return ASCIItoHEX32(text);
    case 8: return ASCIItoHEX64(text);
    default: return ASCIItoHEX8(text);
    }
}

/* Converts pairs while both digits of a pair are there. */
static void pairsToBytes(u8* dst, const char* text, u32 limit)
{
    if (!text)
        return;
    /* Testing both digits stops at the terminator and drops an odd last digit: "A1B" stores only
       0xA1. A pair that is not hexadecimal stores 0xFF and the loop goes on. */
    for (u32 i = 0; i < limit && text[2 * i] && text[2 * i + 1]; ++i)
        dst[i] = ASCIItoHEX8(text + 2 * i);
}

void memcpyASCIItoHEX8(u8* dst, const char* text, u32 n)
{
    if (!dst)
        return;
    memset(dst, 0, n);
    pairsToBytes(dst, text, n);
}

void memcpyASCIItoSTR(u8* dst, const char* text, u32 size)
{
    if (!dst || size == 0)
        return;
    memset(dst, 0, size);
    /* The last byte is never written after the memset, which keeps the terminating zero. */
    pairsToBytes(dst, text, size - 1);
}

static const char kDigits[] = "0123456789ABCDEF";

void memcpyHEXtoASCII(char* dst, const u8* src, u32 n)
{
    if (!dst)
        return;
    /* A null src skips the loop and leaves an empty text. */
    for (u32 i = 0; src && i < n; ++i) {
        *dst++ = kDigits[src[i] >> 4];
        *dst++ = kDigits[src[i] & 0x0F];
    }
    *dst = 0;
}

void memcpySTRtoASCII(char* dst, const char* text)
{
    if (!dst)
        return;
    for (; text && *text; ++text) {
        const u8 c = (u8)*text;
        *dst++ = kDigits[c >> 4];
        *dst++ = kDigits[c & 0x0F];
    }
    *dst = 0;
}

u32 scanip(const char* text, u8 address[4])
{
    unsigned a, b, c, d;
    if (!text || !address || sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d) != 4)
        return 0;
    /* Reached only when all four numbers were read, so a failed parse leaves address untouched.
       The cast keeps the low 8 bits: 256 becomes 0. */
    address[0] = (u8)a;
    address[1] = (u8)b;
    address[2] = (u8)c;
    address[3] = (u8)d;
    return 1;
}

u64 bist_getrandom(u64 max)
{
    struct timeval now;
    gettimeofday(&now, NULL);
    const u64 u = (u64)(s64)now.tv_usec;
    /* Example: max 100 and u 5 give x0 6, x1 30 and x2 150; x2 is above max, so 30 is returned. */
    const u64 x0 = (max & u) + 2;
    const u64 x1 = x0 * u;
    const u64 x2 = x1 * u;
    const u64 x3 = x2 * u;
    if (max < x1)
        return x0;
    if (max < x2)
        return x1;
    return x3 <= max ? x3 : x2;
}

static unsigned shiftOf(u8 mask)
{
    /* __builtin_ctz is undefined for 0, hence the mask tests in both callers. Mask 0x30 gives 4. */
    return (unsigned)__builtin_ctz(mask);
}

u8 bufferGetBit(const u8* buf, u32 index, u8 mask)
{
    if (!buf || mask == 0)
        return 0;
    return (u8)((buf[index] & mask) >> shiftOf(mask));
}

u32 bufferSetBit(u8* buf, u32 index, u8 mask, u8 value)
{
    if (!buf || mask == 0)
        return BIST_ERR_PARAMETER;
    /* Example: byte 0xA7, mask 0x30, value 1: clearing gives 0x87, and 1 shifted by 4 makes it
       0x97. */
    buf[index] = (u8)((buf[index] & (u8)~mask) | (u8)(value << shiftOf(mask)));
    return BIST_OK;
}

u32 bist_snprintf(u8 quiet, const char* file, const char* function, u32 line, char* dst, u32 size,
                  const char* fmt, ...)
{
    if (!dst || !fmt)
        return 0;
    va_list args;
    va_start(args, fmt);
    vsnprintf(dst, (size_t)size + 1, fmt, args);
    va_end(args);
    const size_t length = strlen(dst);
    /* A text that just fits has the same length as a cut one, so both are reported. */
    if (quiet || length != size)
        return (u32)length;
    const int printed = printf("[WARN] %s(%u) - %s: Detected crop in string operation '%s' resulting in (%zu) '%s'\n",
                               file ? file : "", line, function ? function : "", fmt, length, dst);
    return printed > 0 ? (u32)printed : (u32)length;
}
