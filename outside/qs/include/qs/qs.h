#ifndef QS_QS_H
#define QS_QS_H

/*
 * The TV-code database kit: device types, brands, models and code sets, and
 * the binary of a code set. Every index is a position in the kit's most
 * recent result of that kind. Names returned stay valid until the next query
 * of their kind.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t QS_u8;
typedef int32_t QS_s32;

const char* QS_getVersionString(void);
/* -1 on failure. */
QS_s32 QS_start(const char* path);
const char* QS_getLocalDBVersionString(void);

/* Counts: negative on error. */
QS_s32 QS_retrieve_device_types(void);
const char* QS_get_device_type_name(QS_s32 index);
QS_s32 QS_retrieve_brands(const char* deviceTypeName, const char* prefix);
const char* QS_get_brand_name(QS_s32 index);
QS_s32 QS_Option_set_minimum_fuzzy_threshold(QS_s32 threshold);   /* 0 = accepted */
QS_s32 QS_retrieve_models(QS_s32 brandIndex, const char* prefix);
const char* QS_get_model_name(QS_s32 index);
QS_s32 QS_retrieve_codesets_by_brand(QS_s32 brandIndex);
QS_s32 QS_retrieve_codesets(QS_s32 modelIndex);
const char* QS_get_codeset_name(QS_s32 index);
/* 0 on success; the data stays the kit's until the next call. */
QS_s32 QS_get_codeset_binary(const char* name, QS_u8** data, QS_s32* length);
QS_s32 QS_get_last_error_code(void);

#ifdef __cplusplus
}
#endif

#endif
