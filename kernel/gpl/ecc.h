#ifndef TREMON_ECC_H
#define TREMON_ECC_H

/* Points of elliptic curves y^2 = x^3 + a x + b over a prime field, on the
 * OpenSSL big numbers that the module carries and exports. */

#include <openssl/bn.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The point at infinity has a negative x; its coordinates mean nothing else. */
typedef struct ECCpt {
    BIGNUM* x;
    BIGNUM* y;
} ECCpt;

/* Every value is a private copy. u, v and w, and the optional slots, are
 * the owner's: no operation here reads them. */
typedef struct ECC {
    BIGNUM* p;
    BIGNUM* a;
    BIGNUM* b;
    BIGNUM* w;
    ECCpt uv;
    ECCpt opt_point;     /* empty until the owner sets it */
    BIGNUM* opt_value;   /* empty until the owner sets it */
} ECC;

/* Null when p, a or b is missing, p is not above 1, or the curve is
 * singular (4 a^3 + 27 b^2 = 0 mod p). */
ECC* ECC_new_set(const BIGNUM* p, const BIGNUM* a, const BIGNUM* b, const BIGNUM* u, const BIGNUM* v,
                 const BIGNUM* w);
void ECC_free(ECC* curve);

int ECCpt_init(ECCpt* point);   /* 0, or -ENOMEM */
void ECCpt_free(ECCpt* point);
/* 1 when the point lies on the curve; the point at infinity does. */
int ECCpt_is_valid_pt(const ECCpt* point, const ECC* curve);
int ECCpt_is_equal(const ECCpt* p1, const ECCpt* p2);
/* result = p1 + p2; result may be p1 or p2. Sums whose slope has no
 * inverse (P + (-P), doubling a point with y = 0) are the point at infinity. */
void ECCpt_add(ECCpt* result, const ECCpt* p1, const ECCpt* p2, const ECC* curve);
/* result = k x point, k taken by its magnitude; result must be initialised
 * and may be point. */
void ECCpt_mul(ECCpt* result, const ECCpt* point, const BIGNUM* k, const ECC* curve);

#ifdef __cplusplus
}
#endif

#endif
