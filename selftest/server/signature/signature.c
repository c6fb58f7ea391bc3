#include "server/signature/signature.h"

#include <stdlib.h>
#include <string.h>

/* Numbers are little-endian byte strings of a fixed length: 20 bytes modulo
 * q, 128 bytes modulo p. Everything lives on the stack; the hash context is
 * the one heap block, released on every path that made it. */

#define NMAX SIGNATURE_P_BYTES

typedef struct SHA1_CTX {
    u32 h[5];
    u32 total;     /* bytes seen; the length field is formed from it */
    u32 pending;   /* bytes waiting in block */
    u8* current;
    u8 block[64];
    u32 finished;
} SHA1_CTX;

/* ---- SHA-1 ---------------------------------------------------------- */

static u32 rol(u32 x, unsigned n)
{
    return (x << n) | (x >> (32u - n));
}

static void sha1Block(SHA1_CTX* ctx, const u8* p)
{
    u32 w[80];
    for (unsigned i = 0; i < 16; ++i)
        w[i] = (u32)p[4 * i] << 24 | (u32)p[4 * i + 1] << 16 | (u32)p[4 * i + 2] << 8 | p[4 * i + 3];
    for (unsigned i = 16; i < 80; ++i)
        w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    u32 a = ctx->h[0], b = ctx->h[1], c = ctx->h[2], d = ctx->h[3], e = ctx->h[4];
    for (unsigned i = 0; i < 80; ++i) {
        u32 f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const u32 t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    ctx->h[0] += a;
    ctx->h[1] += b;
    ctx->h[2] += c;
    ctx->h[3] += d;
    ctx->h[4] += e;
}

static SHA1_CTX* sha1Create(void)
{
    SHA1_CTX* ctx = calloc(1, sizeof *ctx);
    if (!ctx)
        return NULL;
    ctx->h[0] = 0x67452301u;
    ctx->h[1] = 0xEFCDAB89u;
    ctx->h[2] = 0x98BADCFEu;
    ctx->h[3] = 0x10325476u;
    ctx->h[4] = 0xC3D2E1F0u;
    ctx->current = ctx->block;
    return ctx;
}

static void sha1Release(SHA1_CTX** ctx)
{
    free(*ctx);
    *ctx = NULL;
}

/* The verifier hashes a file in one call; a later call still continues the
 * pending tail rather than dropping it. */
static u32 sha1Update(SHA1_CTX** pctx, const u8* data, u32 length)
{
    SHA1_CTX* ctx = *pctx;
    if (!ctx)
        return 1;
    if (!data || ctx->finished) {
        sha1Release(pctx);
        return 1;
    }
    ctx->total += length;
    if (ctx->pending) {
        const u32 take = length < 64u - ctx->pending ? length : 64u - ctx->pending;
        memcpy(ctx->block + ctx->pending, data, take);
        ctx->pending += take;
        data += take;
        length -= take;
        if (ctx->pending < 64u)
            return 0;
        sha1Block(ctx, ctx->block);
        ctx->pending = 0;
    }
    for (; length >= 64u; data += 64, length -= 64u)
        sha1Block(ctx, data);
    memcpy(ctx->block, data, length);
    ctx->pending = length;
    return 0;
}

static u32 sha1Final(SHA1_CTX* ctx, u8 digest[20])
{
    if (ctx->finished)
        return 3;
    u8* b = ctx->current;
    u32 at = ctx->pending;
    b[at++] = 0x80;
    if (at > 56u) {
        memset(b + at, 0, 64u - at);
        sha1Block(ctx, b);
        at = 0;
    }
    memset(b + at, 0, 56u - at);
    const u32 high = ctx->total >> 29, low = ctx->total << 3;
    for (unsigned i = 0; i < 4; ++i) {
        b[56 + i] = (u8)(high >> (24 - 8 * i));
        b[60 + i] = (u8)(low >> (24 - 8 * i));
    }
    sha1Block(ctx, b);
    ctx->finished = 1;
    for (unsigned i = 0; i < 5; ++i)
        for (unsigned j = 0; j < 4; ++j)
            digest[4 * i + j] = (u8)(ctx->h[i] >> (24 - 8 * j));
    return 0;
}

/* ---- Fixed-length arithmetic ---------------------------------------- */

static void bnZero(u8* a, u32 n)
{
    memset(a, 0, n);
}

static void bnSmall(u8* a, u8 value, u32 n)
{
    memset(a, 0, n);
    a[0] = value;
}

/* 1, 0 or -1 as a is above, equal to or below b. */
static int bnCompare(const u8* a, const u8* b, u32 n)
{
    for (u32 i = n; i-- > 0;)
        if (a[i] != b[i])
            return a[i] > b[i] ? 1 : -1;
    return 0;
}

static int bnIsZero(const u8* a, u32 n)
{
    for (u32 i = 0; i < n; ++i)
        if (a[i])
            return 0;
    return 1;
}

static u8 bnSub(u8* r, const u8* a, const u8* b, u32 n)
{
    unsigned borrow = 0;
    for (u32 i = 0; i < n; ++i) {
        const int d = (int)a[i] - (int)b[i] - (int)borrow;
        r[i] = (u8)d;
        borrow = d < 0;
    }
    return (u8)borrow;
}

typedef struct MONT {
    const u8* m;
    u32 n;
    u8 mPrime;          /* -m^-1 mod 256 */
    u8 r2[NMAX];        /* R^2 mod m, R = 256^n */
} MONT;

/* out = a * b / R mod m, for a and b below m; out may be a or b. */
static void montMul(const MONT* ctx, u8* out, const u8* a, const u8* b)
{
    const u32 n = ctx->n;
    u8 t[NMAX + 2];
    memset(t, 0, n + 2);
    for (u32 i = 0; i < n; ++i) {
        unsigned carry = 0;
        const unsigned bi = b[i];
        for (u32 j = 0; j < n; ++j) {
            const unsigned v = t[j] + a[j] * bi + carry;
            t[j] = (u8)v;
            carry = v >> 8;
        }
        for (u32 j = n; carry && j < n + 2; ++j) {
            const unsigned v = t[j] + carry;
            t[j] = (u8)v;
            carry = v >> 8;
        }
        const unsigned u = (u8)(t[0] * ctx->mPrime);
        carry = 0;
        for (u32 j = 0; j < n; ++j) {
            const unsigned v = t[j] + ctx->m[j] * u + carry;
            t[j] = (u8)v;
            carry = v >> 8;
        }
        for (u32 j = n; j < n + 2; ++j) {
            const unsigned v = t[j] + carry;
            t[j] = (u8)v;
            carry = v >> 8;
        }
        /* t[0] is now zero: divide by 256 */
        memmove(t, t + 1, n + 1);
        t[n + 1] = 0;
    }
    if (t[n] || bnCompare(t, ctx->m, n) >= 0)
        bnSub(t, t, ctx->m, n);
    memcpy(out, t, n);
}

/* m must be odd with its top bit set, as DSA moduli are. */
static void montSetup(MONT* ctx, const u8* m, u32 n)
{
    ctx->m = m;
    ctx->n = n;
    const u8 m0 = m[0];
    u8 x = (u8)(m0 - 1u), y = (u8)(2u - m0);
    for (unsigned i = 0; i < 5; ++i) {
        x = (u8)(x * x);
        y = (u8)(y * (u8)(x + 1u));
    }
    ctx->mPrime = (u8)(0u - y);

    /* 2^e mod m for an e that k Montgomery squarings turn into 2^(16n). */
    u32 e = 16u * n, k = 0;
    while ((e & 1u) == 0) {
        e = (e + 8u * n) / 2u;
        ++k;
    }
    u8 x2[NMAX];
    bnZero(x2, n);
    x2[n - 1] = 0x80;   /* 2^(8n-1), below m */
    for (u32 bit = 8u * n - 1u; bit < e; ++bit) {
        const u8 top = x2[n - 1] >> 7;
        for (u32 i = n; i-- > 1;)
            x2[i] = (u8)(x2[i] << 1 | x2[i - 1] >> 7);
        x2[0] = (u8)(x2[0] << 1);
        if (top || bnCompare(x2, m, n) >= 0)
            bnSub(x2, x2, m, n);
    }
    for (u32 i = 0; i < k; ++i)
        montMul(ctx, x2, x2, x2);
    memcpy(ctx->r2, x2, n);
}

static void modMul(const MONT* ctx, u8* out, const u8* a, const u8* b)
{
    montMul(ctx, out, a, b);
    montMul(ctx, out, out, ctx->r2);
}

/* out = base^exp mod m; exp has expLength bytes. */
static void modExp(const MONT* ctx, u8* out, const u8* base, const u8* exp, u32 expLength)
{
    const u32 n = ctx->n;
    u8 one[NMAX], acc[NMAX], b[NMAX];
    bnSmall(one, 1, n);
    montMul(ctx, acc, one, ctx->r2);
    montMul(ctx, b, base, ctx->r2);
    for (u32 i = expLength; i-- > 0;)
        for (int bit = 7; bit >= 0; --bit) {
            montMul(ctx, acc, acc, acc);
            if ((exp[i] >> bit) & 1u)
                montMul(ctx, acc, acc, b);
        }
    montMul(ctx, out, acc, one);
}

/* out = g^e1 * y^e2 mod m, the exponents expLength bytes each. */
static void modExp2(const MONT* ctx, u8* out, const u8* g, const u8* e1, const u8* y, const u8* e2,
                    u32 expLength)
{
    const u32 n = ctx->n;
    u8 one[NMAX], acc[NMAX], G[NMAX], Y[NMAX], GY[NMAX];
    bnSmall(one, 1, n);
    montMul(ctx, G, g, ctx->r2);
    montMul(ctx, Y, y, ctx->r2);
    montMul(ctx, GY, G, Y);
    montMul(ctx, acc, one, ctx->r2);
    for (u32 i = expLength; i-- > 0;)
        for (int bit = 7; bit >= 0; --bit) {
            montMul(ctx, acc, acc, acc);
            const unsigned b1 = (e1[i] >> bit) & 1u, b2 = (e2[i] >> bit) & 1u;
            if (b1 && b2)
                montMul(ctx, acc, acc, GY);
            else if (b1)
                montMul(ctx, acc, acc, G);
            else if (b2)
                montMul(ctx, acc, acc, Y);
        }
    montMul(ctx, out, acc, one);
}

/* out (mLength bytes) = a (aLength bytes) mod m, by shift and subtract. */
static void bnReduce(u8* out, const u8* a, u32 aLength, const u8* m, u32 mLength)
{
    u8 rem[NMAX + 1];
    u8 mod[NMAX + 1];
    memset(rem, 0, mLength + 1);
    memcpy(mod, m, mLength);
    mod[mLength] = 0;
    for (u32 i = aLength; i-- > 0;)
        for (int bit = 7; bit >= 0; --bit) {
            for (u32 j = mLength + 1; j-- > 1;)
                rem[j] = (u8)(rem[j] << 1 | rem[j - 1] >> 7);
            rem[0] = (u8)(rem[0] << 1 | ((a[i] >> bit) & 1u));
            if (bnCompare(rem, mod, mLength + 1) >= 0)
                bnSub(rem, rem, mod, mLength + 1);
        }
    memcpy(out, rem, mLength);
}

/* ---- DSA ------------------------------------------------------------ */

static int dsaVerify(const u8* y, const u8* p, const u8* q, const u8* g, const u8* hIn, const u8* r,
                     const u8* s)
{
    const u32 nq = SIGNATURE_Q_BYTES, np = SIGNATURE_P_BYTES;
    if (bnIsZero(r, nq) || bnIsZero(s, nq) || bnCompare(r, q, nq) >= 0 || bnCompare(s, q, nq) >= 0)
        return 0;

    MONT mq, mp;
    montSetup(&mq, q, nq);
    montSetup(&mp, p, np);

    u8 two[SIGNATURE_Q_BYTES], qm2[SIGNATURE_Q_BYTES], w[SIGNATURE_Q_BYTES];
    bnSmall(two, 2, nq);
    bnSub(qm2, q, two, nq);
    modExp(&mq, w, s, qm2, nq);   /* the inverse of s, q being prime */

    /* A digest may exceed q (never 2q: q has its top bit set); the
     * Montgomery product wants its operands below the modulus. */
    u8 h[SIGNATURE_Q_BYTES];
    memcpy(h, hIn, nq);
    if (bnCompare(h, q, nq) >= 0)
        bnSub(h, h, q, nq);

    u8 u1[SIGNATURE_Q_BYTES], u2[SIGNATURE_Q_BYTES];
    modMul(&mq, u1, h, w);
    modMul(&mq, u2, r, w);

    /* u1 and u2 are exponents of 20 bytes; widen them for the p side. */
    u8 v[SIGNATURE_P_BYTES], vq[SIGNATURE_Q_BYTES];
    modExp2(&mp, v, g, u1, y, u2, nq);
    bnReduce(vq, v, np, q, nq);
    return bnCompare(vq, r, nq) == 0;
}

static u32 sigCheck(SHA1_CTX** pctx, const u8* signature, u32 length)
{
    SHA1_CTX* ctx = *pctx;
    if (!signature || ctx->finished || ctx->total != length) {
        sha1Release(pctx);
        return SIGNATURE_ERR_INVALID;
    }
    u8 digest[20];
    const u32 status = sha1Final(ctx, digest);
    sha1Release(pctx);
    if (status != 0)
        return SIGNATURE_ERR_INVALID;
    u8 h[SIGNATURE_Q_BYTES];
    for (u32 i = 0; i < 20u; ++i)
        h[i] = digest[19u - i];

    const u8* key = SIGNATURE_PublicKey;
    const u8* y = key;
    const u8* p = key + 2u * SIGNATURE_P_BYTES;
    const u8* q = p + SIGNATURE_P_BYTES;
    const u8* g = q + SIGNATURE_Q_BYTES;
    return dsaVerify(y, p, q, g, h, signature, signature + SIGNATURE_Q_BYTES) ? 0u : SIGNATURE_ERR_INVALID;
}

u32 SIGNATURE_VerifyData(const void* data, u32 length, const u8* signature)
{
    SHA1_CTX* ctx = sha1Create();
    if (!ctx)
        return SIGNATURE_ERR_INIT;
    if (sha1Update(&ctx, data, length) != 0)
        return SIGNATURE_ERR_READ;   /* the context is gone already */
    return sigCheck(&ctx, signature, length);
}

u32 SIGNATURE_Sha1(const void* data, u32 length, u8* digest)
{
    if (!data || !digest)
        return 1;
    SHA1_CTX* ctx = sha1Create();
    if (!ctx)
        return SIGNATURE_ERR_INIT;
    if (sha1Update(&ctx, data, length) != 0)
        return 1;
    const u32 status = sha1Final(ctx, digest);
    sha1Release(&ctx);
    return status;
}
