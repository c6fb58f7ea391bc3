/*
 * Wraps LibTomCrypt's DSA calls, checking arguments first and turning library errors into -1. Key
 * generation, import, export, signing and verification all go through kz_crypto_setup, which
 * registers the random generator and SHA-256 and leaves their indexes and the generator's state in
 * globals. Signing and verification hash the data with the same digest function, so both work on
 * the same 32 bytes. The define must stand before the tomcrypt header is included, because that
 * header declares ltm_desc only when it is set.
 */
#define LTM_DESC   // LibTomMath as the big-number provider
#include "kz_dsa.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace pavo_boot {

namespace {

constexpr int kGroupSize = 30;       // bytes of q
constexpr int kModulusSize = 256;    // bytes of p
constexpr unsigned long kDigestSize = 32;

// Guards the set-up only; later use of gFortuna is not locked and relies on there being one caller
// at a time.
std::mutex gSetupLock;
bool gSetUp = false;
prng_state gFortuna;
int gFortunaIndex = -1;
int gSha256Index = -1;

// Reads exactly `length` bytes of the system's random source; false when it
// gave fewer.
bool readRandom(uint8_t* out, size_t length)
{
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t got = 0;
    // read may give fewer bytes than asked for or be interrupted by a signal, so it is repeated;
    // end of file or another error leaves got short.
    while (got < length) {
        const ssize_t n = read(fd, out + got, length - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return got == length;
}

// Adds fresh bytes of the system's random source to the generator and
// reseeds it.
bool addEntropy(size_t length)
{
    uint8_t seed[32];
    if (length > sizeof seed || !readRandom(seed, length))
        return false;
    const bool ok = fortuna_add_entropy(seed, length, &gFortuna) == CRYPT_OK && fortuna_ready(&gFortuna) == CRYPT_OK;
    // Wipes the seed from the stack, since it went into the generator's state.
    zeromem(seed, sizeof seed);
    return ok;
}

bool digest(const uint8_t* data, uint32_t length, uint8_t (&out)[kDigestSize])
{
    unsigned long outlen = kDigestSize;
    // hash_memory refuses a null pointer even for no bytes.
    static const uint8_t kNothing = 0;
    return hash_memory(gSha256Index, data ? data : &kNothing, length, out, &outlen) == CRYPT_OK;
}

// A key that a function here filled; a zeroed or destroyed one has no numbers.
bool hasNumbers(const kz_dsa_key_t* key)
{
    return key && key->p && key->q && key->g && key->y;
}

// The library wants an unsigned long, so the capacity is copied there and *outlen is written only
// on success; a failed export leaves it as it was.
int exportKey(uint8_t* out, uint32_t* outlen, kz_dsa_key_t* key, int type)
{
    if (!out || !outlen || !hasNumbers(key) || kz_crypto_setup() != 0)
        return -1;
    unsigned long length = *outlen;
    const int err = dsa_export(out, &length, type, key);
    if (err != CRYPT_OK) {
        printf("Could not export key [%d]\n", err);
        return -1;
    }
    *outlen = static_cast<uint32_t>(length);
    return 0;
}

} // namespace

int kz_crypto_setup()
{
    std::lock_guard<std::mutex> guard(gSetupLock);
    if (gSetUp)
        return 0;
    // The library does its big-number work through ltc_mp, so it must be set before a key is made,
    // read or used.
    ltc_mp = ltm_desc;
    if (fortuna_start(&gFortuna) != CRYPT_OK) {
        printf("Could not start the random generator\n");
        return -1;
    }
    // Registering a descriptor again returns the slot it already has, so a retry after a failed
    // seeding takes no second one.
    gFortunaIndex = register_prng(&fortuna_desc);
    gSha256Index = register_hash(&sha256_desc);
    if (gFortunaIndex < 0 || gSha256Index < 0) {
        printf("Could not register the random generator and SHA-256\n");
        return -1;
    }
    if (!addEntropy(32)) {
        printf("No entropy from /dev/urandom: cannot seed the random generator\n");
        return -1;
    }
    // Set last, so a failure in a step above makes the next call go through the set-up again.
    gSetUp = true;
    return 0;
}

int kz_dsa_generate_key(kz_dsa_key_t* key)
{
    if (!key || kz_crypto_setup() != 0)
        return -1;
    addEntropy(16);   // the set-up's seed stands when this read comes short
    const bool made = dsa_make_key(&gFortuna, gFortunaIndex, kGroupSize, kModulusSize, key) == CRYPT_OK;
    int valid = 0;
    // A key that was not made is neither verified nor freed, as dsa_make_key cleans up after its
    // own failure; one that was made but does not verify is freed below.
    if (!made || dsa_verify_key(key, &valid) != CRYPT_OK || valid != 1) {
        fprintf(stderr, "Key generation failed!\n");
        if (made)
            dsa_free(key);
        return -1;
    }
    return 0;
}

void kz_dsa_destroy_key(kz_dsa_key_t* key)
{
    if (!key)
        return;
    // Freeing numbers needs the provider; a key with numbers had the set-up.
    if (key->p || key->q || key->g || key->x || key->y)
        dsa_free(key);
    key->type = 0;
    key->qord = 0;
}

// Numbers that key already holds are not freed here, so the caller passes an empty key.
int kz_dsa_import_key_from_buffer(const uint8_t* in, uint32_t length, kz_dsa_key_t* key)
{
    if (!in || !key || kz_crypto_setup() != 0)
        return -1;
    const int err = dsa_import(in, length, key);
    if (err != CRYPT_OK) {
        printf("Could not import private key [%d]\n", err);
        return -1;
    }
    return 0;
}

int kz_dsa_import_key_from_file(const char* path, kz_dsa_key_t* key)
{
    if (!path || !key)
        return -1;
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) {
        printf("Couldn't determine file size of '%s'.\n", path);
        return -1;
    }
    // A key file is a few hundred bytes; anything far larger is not one.
    if (info.st_size <= 0 || info.st_size > 65536) {
        printf("Couldn't import key from '%s'.\n", path);
        return -1;
    }
    // Lies between 1 and 65536 here, so it also fits the uint32_t that the import takes.
    const size_t size = static_cast<size_t>(info.st_size);
    uint8_t* buffer = static_cast<uint8_t*>(malloc(size));
    if (!buffer) {
        printf("Couldn't allocate memory.");
        return -1;
    }
    FILE* file = fopen(path, "rb");
    if (!file) {
        printf("Couldn't open '%s' for reading.\n", path);
        free(buffer);
        return -1;
    }
    // A file that shrank since stat gives fewer bytes than size and is refused below.
    const size_t got = fread(buffer, 1, size, file);
    fclose(file);
    int result = -1;
    if (got != size)
        printf("Couldn't read from '%s'.\n", path);
    else if (kz_dsa_import_key_from_buffer(buffer, static_cast<uint32_t>(size), key) != 0)
        printf("Couldn't import key from '%s'.\n", path);
    else
        result = 0;
    zeromem(buffer, size);   // may be a private key
    free(buffer);
    return result;
}

int kz_dsa_export_public_key(uint8_t* out, uint32_t* outlen, kz_dsa_key_t* key)
{
    return exportKey(out, outlen, key, PK_PUBLIC);
}

int kz_dsa_export_private_key(uint8_t* out, uint32_t* outlen, kz_dsa_key_t* key)
{
    // A public key has no x, so it is refused before the library is asked.
    if (!key || key->type != PK_PRIVATE || !key->x)
        return -1;
    return exportKey(out, outlen, key, PK_PRIVATE);
}

int kz_dsa_sign_buffer(uint8_t* sig, uint32_t* siglen, kz_dsa_key_t* key, const uint8_t* data, uint32_t length)
{
    if (!sig || !siglen || !hasNumbers(key) || (!data && length) || kz_crypto_setup() != 0)
        return -1;
    uint8_t hash[kDigestSize];
    if (!digest(data, length, hash)) {
        printf("Hash failed");
        return -1;
    }
    // Clears the whole capacity, so the bytes after a shorter signature are 0: with room for 128
    // bytes and a signature of 66, the last 62 stay 0.
    memset(sig, 0, *siglen);
    unsigned long outlen = *siglen;
    const int err = dsa_sign_hash(hash, kDigestSize, sig, &outlen, &gFortuna, gFortunaIndex, key);
    if (err != CRYPT_OK) {
        printf("Could not sign the hash [%d, 0x%X]\n", err, static_cast<unsigned>(err));
        return -1;
    }
    *siglen = static_cast<uint32_t>(outlen);
    return 0;
}

int kz_dsa_validate_signature_buffer(const uint8_t* sig, uint32_t siglen, kz_dsa_key_t* key, const uint8_t* data,
                                     uint32_t length)
{
    if (!sig || siglen == 0 || !hasNumbers(key) || (!data && length) || kz_crypto_setup() != 0)
        return -1;
    uint8_t hash[kDigestSize];
    if (!digest(data, length, hash)) {
        printf("Hash failed");
        return -1;
    }
    int valid = 0;
    // err tells whether the signature could be processed, valid whether it matches. Both are
    // needed: a well-formed signature over other data gives CRYPT_OK with valid at 0.
    const int err = dsa_verify_hash(sig, siglen, hash, kDigestSize, &valid, key);
    return err == CRYPT_OK && valid == 1 ? 0 : -1;
}

} // namespace pavo_boot
