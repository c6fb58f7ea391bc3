// Fuzz entry for the download-signature verifier: the first 40 bytes are the
// signature, the rest the file. Whatever arrives, the verifier answers valid
// or invalid and stays inside both buffers.

#include "server/signature/signature.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<u8> signature(SIGNATURE_LENGTH, 0);
    const size_t take = size < SIGNATURE_LENGTH ? size : SIGNATURE_LENGTH;
    std::copy(data, data + take, signature.begin());
    // An exact-size copy, so that a read past the file is caught.
    const std::vector<u8> file(data + take, data + size);
    const u8 none = 0;
    const u32 status = SIGNATURE_VerifyData(file.empty() ? &none : file.data(), u32(file.size()), signature.data());
    if (status != 0 && status != SIGNATURE_ERR_INVALID)
        abort();
    return 0;
}
