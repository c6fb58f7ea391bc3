/*
 * Gives short names to the exact-width integers and lets GCC-compatible compilers check
 * printf-style calls; elsewhere BIST_PRINTF expands to nothing.
 */
#ifndef BIST_TYPES_H
#define BIST_TYPES_H

/* The self test's fixed-width words. */

#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

#if defined(__GNUC__)
#define BIST_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define BIST_PRINTF(fmtIndex, firstArg)
#endif

#endif
