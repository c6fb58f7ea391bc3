/*
 * Plain C entry points for string length, comparison, copying, splitting, formatting and number
 * parsing, each passing its arguments unchanged to one kp_ function. Nothing is checked or stored
 * here, so limits, null handling and return values are those of the kp_ function called.
 */
#include "bos.h"

size_t bos_string_strlen(const char* s)
{
    return kp_strlen(s);
}

size_t bos_string_strnlen(const char* s, size_t max)
{
    return kp_strnlen(s, max);
}

int bos_string_strcmp(const char* a, const char* b)
{
    return kp_strcmp(a, b);
}

int bos_string_strncmp(const char* a, const char* b, size_t n)
{
    return kp_strncmp(a, b, n);
}

char* bos_string_strncpy(char* dst, const char* src, size_t n)
{
    return kp_strncpy(dst, src, n);
}

char* bos_string_strsep(char** s, const char* delimiters)
{
    return kp_strsep(s, delimiters);
}

int bos_string_vsnprintf(char* buf, size_t size, const char* fmt, va_list args)
{
    return kp_vsnprintf(buf, size, fmt, args);
}

int bos_string_strtol(const char* text, unsigned base, long* result)
{
    return kp_kstrtol(text, base, result);
}

int bos_string_strtoull(const char* text, unsigned base, unsigned long long* result)
{
    return kp_kstrtoull(text, base, result);
}
