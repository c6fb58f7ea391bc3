#pragma once

// DSA over SHA-256 for firmware images: the process's crypto set-up, key
// generation, import and export, signing and verification of a byte range.
//
// Every function answers 0 on success and -1 on failure (kz_dsa_destroy_key
// answers nothing) and prints its own message; nothing here throws.
//
// Threads: one caller at a time (the update client's thread or a tool's main
// thread); the generator state is shared by the whole process.

#include <tomcrypt.h>

#include <cstdint>

namespace pavo_boot {

// LibTomCrypt's DSA key, public or private. A caller's key starts zeroed
// (kz_dsa_key_t key{}) and is freed with kz_dsa_destroy_key, also when a
// function here failed to fill it.
typedef dsa_key kz_dsa_key_t;

// Done by every function below that needs the library; works once per
// process. The generator is seeded from the system's random source, so every
// signature gets an unpredictable nonce, also in a process that only imported
// its key; without entropy the set-up fails and is tried again next time.
int kz_crypto_setup();

// A fresh key pair: a 2048-bit p and a 240-bit q.
int kz_dsa_generate_key(kz_dsa_key_t* key);
void kz_dsa_destroy_key(kz_dsa_key_t* key);

// DER, public or private: this library's own form, or the usual public key
// info and DSA private key forms other tools write.
int kz_dsa_import_key_from_buffer(const uint8_t* in, uint32_t length, kz_dsa_key_t* key);
int kz_dsa_import_key_from_file(const char* path, kz_dsa_key_t* key);
// *outlen is the capacity of out on entry and the length written on return.
int kz_dsa_export_public_key(uint8_t* out, uint32_t* outlen, kz_dsa_key_t* key);
int kz_dsa_export_private_key(uint8_t* out, uint32_t* outlen, kz_dsa_key_t* key);

// Signs SHA-256 of data; *siglen is the capacity of sig on entry and the
// signature's length (DER of r and s) on return.
int kz_dsa_sign_buffer(uint8_t* sig, uint32_t* siglen, kz_dsa_key_t* key, const uint8_t* data, uint32_t length);
// 0 only when the signature is valid for SHA-256 of data.
int kz_dsa_validate_signature_buffer(const uint8_t* sig, uint32_t siglen, kz_dsa_key_t* key, const uint8_t* data,
                                     uint32_t length);

} // namespace pavo_boot
