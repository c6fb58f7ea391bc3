#ifndef BIST_SIGNATURE_H
#define BIST_SIGNATURE_H

/* The check of a downloaded file against the makers' DSA signature (1024-bit
 * p, 160-bit q) over the SHA-1 digest of the whole file, with the public key
 * compiled into the server. Self-contained: its own SHA-1 and fixed-size
 * arithmetic, no allocation but the hash context.
 *
 * Threads: any; the only shared state is the read-only key. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SIGNATURE_ERR_INIT 28672u      /* "Signature library init" */
#define SIGNATURE_ERR_READ 28673u      /* "Signature read" */
#define SIGNATURE_ERR_INVALID 28674u   /* "Invalid signature" */

#define SIGNATURE_LENGTH 40u   /* r then s, 20 bytes each, little-endian */
#define SIGNATURE_Q_BYTES 20u
#define SIGNATURE_P_BYTES 128u
/* y, an unused second public value, p, q, g; each little-endian. */
#define SIGNATURE_KEY_BYTES (4u * SIGNATURE_P_BYTES + SIGNATURE_Q_BYTES)

/* Made by the build with the key pair. */
extern const u8 SIGNATURE_PublicKey[SIGNATURE_KEY_BYTES];

/* 0 only for a valid signature. data must be set also for length 0. */
u32 SIGNATURE_VerifyData(const void* data, u32 length, const u8* signature);

/* The file's SHA-1 (20 bytes) in one pass; 1 for null arguments, 28672 when
 * the context cannot be had. The same hash as the verifier's. */
u32 SIGNATURE_Sha1(const void* data, u32 length, u8* digest);

#ifdef __cplusplus
}
#endif

#endif
