#ifndef BIST_UTIL_H
#define BIST_UTIL_H

/* Conversions between hexadecimal text and numbers or bytes, an IPv4 text
 * parser, bit fields in byte buffers, a cheap number for test data and a
 * formatted print that reports cut texts.
 *
 * Hexadecimal text is read two digits per byte, first pair most significant,
 * in either case. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

u8 ASCIItoHEX8(const char* text);    /* 0xFF when it does not parse */
u16 ASCIItoHEX16(const char* text);  /* 0xFFFF */
u32 ASCIItoHEX24(const char* text);  /* 0xFFFFFF */
u32 ASCIItoHEX32(const char* text);  /* 0xFFFFFFFF */
u64 ASCIItoHEX64(const char* text);  /* 0 */
/* bytes 2, 3, 4 and 8 as above; any other count reads one byte. */
u64 ASCIItoHEX(const char* text, u32 bytes);

/* n bytes from the pairs of text (dst cleared first). */
void memcpyASCIItoHEX8(u8* dst, const char* text, u32 n);
/* At most size - 1 bytes, so the result stays a zero-terminated text. */
void memcpyASCIItoSTR(u8* dst, const char* text, u32 size);
/* 2n upper-case digits and a zero: dst holds 2n + 1 characters. */
void memcpyHEXtoASCII(char* dst, const u8* src, u32 n);
/* Two upper-case digits per character of text, and a zero. */
void memcpySTRtoASCII(char* dst, const char* text);

/* "%u.%u.%u.%u", each number cut to 8 bits: 1 when read, else 0. */
u32 scanip(const char* text, u8 address[4]);

/* A value for test data from the time of day; not for anything secret. */
u64 bist_getrandom(u64 max);

/* The bits of buf[index] under mask, shifted down to bit 0 (mask not 0). */
u8 bufferGetBit(const u8* buf, u32 index, u8 mask);
/* Replaces them with value shifted up to the mask; value must fit. */
u32 bufferSetBit(u8* buf, u32 index, u8 mask, u8 value);

/* Formats into dst, which holds size characters and the terminating zero.
 * Unless quiet, a result of exactly size characters (perhaps cut) is
 * reported on the standard output; the result is then the report's length,
 * else the text's. */
u32 bist_snprintf(u8 quiet, const char* file, const char* function, u32 line, char* dst, u32 size,
                  const char* fmt, ...) BIST_PRINTF(7, 8);

#ifdef __cplusplus
}
#endif

#endif
