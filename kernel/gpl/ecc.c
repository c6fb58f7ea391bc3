/*
 * Adds and multiplies points in affine coordinates modulo the curve's p. ECCpt_mul is built on
 * ECCpt_add, which finds a slope with one modular inverse and derives the new point from it. A
 * curve owns copies of its numbers, and a point must go through ECCpt_init before it can take a
 * result. Infinity is told by the sign of x alone, so the x of an ordinary point must not be
 * negative.
 */
#include "ecc.h"

#include "kprim.h"

#include <openssl/err.h>

static void set_infinity(ECCpt* point)
{
    BN_set_word(point->x, 1);
    BN_set_negative(point->x, 1);   /* zero cannot carry a sign: minus one marks it */
    BN_zero(point->y);
}

static int is_infinity(const ECCpt* point)
{
    return BN_is_negative(point->x);
}

static BIGNUM* copy_of(const BIGNUM* value)
{
    return value ? BN_dup(value) : NULL;
}

ECC* ECC_new_set(const BIGNUM* p, const BIGNUM* a, const BIGNUM* b, const BIGNUM* u, const BIGNUM* v,
                 const BIGNUM* w)
{
    if (!p || !a || !b || BN_cmp(p, BN_value_one()) <= 0)
        return NULL;
    BN_CTX* ctx = BN_CTX_new();
    if (!ctx)
        return NULL;
    BN_CTX_start(ctx);
    BIGNUM* a3 = BN_CTX_get(ctx);
    BIGNUM* b2 = BN_CTX_get(ctx);
    BIGNUM* four = BN_CTX_get(ctx);
    BIGNUM* twenty_seven = BN_CTX_get(ctx);
    BIGNUM* sum = BN_CTX_get(ctx);
    /* Starting at 1 makes a failed allocation or calculation end in NULL as well. For p = 23, a =
       20, b = 2 the two terms are 7 and 16, their sum is 0 mod 23 and the curve is refused. */
    int singular = 1;
    /* BN_CTX_get keeps returning NULL once it has failed, so testing the last number covers the
       earlier ones. */
    if (sum && BN_set_word(four, 4) && BN_set_word(twenty_seven, 27) && BN_mod_sqr(a3, a, p, ctx) &&
        BN_mod_mul(a3, a3, a, p, ctx) && BN_mod_mul(a3, a3, four, p, ctx) && BN_mod_sqr(b2, b, p, ctx) &&
        BN_mod_mul(b2, b2, twenty_seven, p, ctx) && BN_mod_add(sum, a3, b2, p, ctx))
        singular = BN_is_zero(sum);
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
    if (singular)
        return NULL;

    ECC* curve = kp_zalloc(sizeof *curve, KP_SLEEP);
    if (!curve)
        return NULL;
    curve->p = BN_dup(p);
    curve->a = BN_dup(a);
    curve->b = BN_dup(b);
    curve->w = copy_of(w);
    curve->uv.x = copy_of(u);
    curve->uv.y = copy_of(v);
    if (!curve->p || !curve->a || !curve->b || (w && !curve->w) || (u && !curve->uv.x) || (v && !curve->uv.y)) {
        ECC_free(curve);
        return NULL;
    }
    return curve;
}

/* opt_point and opt_value are freed too, so numbers the owner puts there belong to the curve from
   then on. */
void ECC_free(ECC* curve)
{
    if (!curve)
        return;
    BN_free(curve->p);
    BN_free(curve->a);
    BN_free(curve->b);
    BN_free(curve->w);
    BN_free(curve->uv.x);
    BN_free(curve->uv.y);
    BN_free(curve->opt_point.x);
    BN_free(curve->opt_point.y);
    BN_free(curve->opt_value);
    kp_free(curve);
}

/* Overwrites the old pointers, so the point must own no numbers yet. A new point is (0, 0), not
   infinity. */
int ECCpt_init(ECCpt* point)
{
    if (!point)
        return -EINVAL;
    point->x = BN_new();
    point->y = BN_new();
    if (!point->x || !point->y) {
        ECCpt_free(point);
        return -ENOMEM;
    }
    return 0;
}

void ECCpt_free(ECCpt* point)
{
    if (!point)
        return;
    BN_free(point->x);
    BN_free(point->y);
    point->x = NULL;
    point->y = NULL;
}

/* Coordinates are reduced on the way and may be p or larger. With p = 97, a = 2, b = 3 the point
   (3, 6) takes t through 9, 11, 33 and 36, and y2 is 36, so it is valid. An allocation failure
   also answers 0. */
int ECCpt_is_valid_pt(const ECCpt* point, const ECC* curve)
{
    if (!point || !curve || !point->x || !point->y)
        return 0;
    if (is_infinity(point))
        return 1;
    BN_CTX* ctx = BN_CTX_new();
    if (!ctx)
        return 0;
    BN_CTX_start(ctx);
    BIGNUM* t = BN_CTX_get(ctx);
    BIGNUM* y2 = BN_CTX_get(ctx);
    int valid = 0;
    /* t = ((x^2 + a) x + b) mod p */
    if (y2 && BN_mod_sqr(t, point->x, curve->p, ctx) && BN_mod_add(t, t, curve->a, curve->p, ctx) &&
        BN_mod_mul(t, t, point->x, curve->p, ctx) && BN_mod_add(t, t, curve->b, curve->p, ctx) &&
        BN_mod_sqr(y2, point->y, curve->p, ctx))
        valid = BN_cmp(t, y2) == 0;
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
    return valid;
}

/* Compares the values as stored: 3 and 100 differ here, although they are the same mod 97. */
int ECCpt_is_equal(const ECCpt* p1, const ECCpt* p2)
{
    if (!p1 || !p2 || !p1->x || !p2->x)
        return 0;
    if (is_infinity(p1) || is_infinity(p2))
        return is_infinity(p1) && is_infinity(p2);
    return BN_cmp(p1->x, p2->x) == 0 && BN_cmp(p1->y, p2->y) == 0;
}

static void copy_point(ECCpt* to, const ECCpt* from)
{
    if (to != from) {
        BN_copy(to->x, from->x);
        BN_copy(to->y, from->y);
    }
}

void ECCpt_add(ECCpt* result, const ECCpt* p1, const ECCpt* p2, const ECC* curve)
{
    if (!result || !p1 || !p2 || !curve || !result->x || !result->y)
        return;
    /* Infinity has to be dealt with before the reduction below, which would turn its x of -1 into
       the ordinary coordinate p - 1. */
    if (is_infinity(p1)) {
        copy_point(result, p2);
        return;
    }
    if (is_infinity(p2)) {
        copy_point(result, p1);
        return;
    }
    const BIGNUM* p = curve->p;
    BN_CTX* ctx = BN_CTX_new();
    if (!ctx)
        return;
    BN_CTX_start(ctx);
    BIGNUM* x1 = BN_CTX_get(ctx);
    BIGNUM* y1 = BN_CTX_get(ctx);
    BIGNUM* x2 = BN_CTX_get(ctx);
    BIGNUM* y2 = BN_CTX_get(ctx);
    BIGNUM* num = BN_CTX_get(ctx);
    BIGNUM* den = BN_CTX_get(ctx);
    BIGNUM* lambda = BN_CTX_get(ctx);
    BIGNUM* x3 = BN_CTX_get(ctx);
    BIGNUM* y3 = BN_CTX_get(ctx);
    int infinity = 0;
    int ok = y3 != NULL;
    /* Both points are read (and reduced) before the result is written,
     * so the result may be either of them. */
    ok = ok && BN_nnmod(x1, p1->x, p, ctx) && BN_nnmod(y1, p1->y, p, ctx) && BN_nnmod(x2, p2->x, p, ctx) &&
         BN_nnmod(y2, p2->y, p, ctx);
    if (ok && BN_cmp(x1, x2) == 0) {
        ok = BN_mod_add(num, y1, y2, p, ctx);
        /* P + (-P), a point with y = 0 doubled, or two points that share x
         * without being each other or opposite: no slope exists. */
        if (ok && (BN_is_zero(num) || BN_cmp(y1, y2) != 0)) {
            infinity = 1;
        } else if (ok) {
            /* lambda = (3 x1^2 + a) / (2 y1) */
            BIGNUM* three = x3;
            /* The constant 3 borrows the storage of x3, which receives the coordinate only after
               the slope is done. */
            ok = BN_set_word(three, 3) && BN_mod_sqr(num, x1, p, ctx) && BN_mod_mul(num, num, three, p, ctx) &&
                 BN_mod_add(num, num, curve->a, p, ctx) && BN_mod_add(den, y1, y1, p, ctx);
        }
    } else if (ok) {
        /* lambda = (y2 - y1) / (x2 - x1) */
        ok = BN_mod_sub(num, y2, y1, p, ctx) && BN_mod_sub(den, x2, x1, p, ctx);
    }
    if (ok && !infinity) {
        if (!BN_mod_inverse(den, den, p, ctx)) {
            infinity = 1;   /* no inverse: p is not prime */
            ERR_clear_error();
        } else {
            /* x3 = lambda^2 - x1 - x2 and y3 = lambda (x1 - x3) - y1. Doubling (3, 6) with p = 97,
               a = 2 gives num = 29, den = 12 with inverse 89, lambda = 59, and the point (80, 10). */
            ok = BN_mod_mul(lambda, num, den, p, ctx) && BN_mod_sqr(x3, lambda, p, ctx) &&
                 BN_mod_sub(x3, x3, x1, p, ctx) && BN_mod_sub(x3, x3, x2, p, ctx) &&
                 BN_mod_sub(y3, x1, x3, p, ctx) && BN_mod_mul(y3, lambda, y3, p, ctx) &&
                 BN_mod_sub(y3, y3, y1, p, ctx);
        }
    }
    if (ok && infinity) {
        set_infinity(result);
    } else if (ok) {
        BN_copy(result->x, x3);
        BN_copy(result->y, y3);
    } else {
        kp_printk(KP_LOG_ERR, "ecc: point addition failed\n");
    }
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
}

/* Goes through k from its highest bit, adding for a set bit and then doubling unless it is the
   last one. For k = 5 (binary 101) sum becomes P, 2P, 4P and 5P. A null or zero k skips the loop
   and gives infinity. */
void ECCpt_mul(ECCpt* result, const ECCpt* point, const BIGNUM* k, const ECC* curve)
{
    /* The null pointers matter when the first ECCpt_init fails: the second is then skipped, yet
       both points are freed. */
    ECCpt sum = {NULL, NULL};
    ECCpt base = {NULL, NULL};
    if (!result || !point || !curve || !result->x || !point->x)
        return;
    if (ECCpt_init(&sum) != 0 || ECCpt_init(&base) != 0) {
        ECCpt_free(&sum);
        ECCpt_free(&base);
        return;
    }
    copy_point(&base, point);
    set_infinity(&sum);
    for (int bit = k ? BN_num_bits(k) - 1 : -1; bit >= 0; --bit) {
        if (BN_is_bit_set(k, bit))
            ECCpt_add(&sum, &sum, &base, curve);
        if (bit != 0)
            ECCpt_add(&sum, &sum, &sum, curve);
    }
    copy_point(result, &sum);
    ECCpt_free(&sum);
    ECCpt_free(&base);
}
