// Fuzz entry for the text written to the board module's /proc files: the
// DAC-detection command channel and the front-panel LED entry. Whatever the
// text, the write is taken, the DAC state stays one of its three and the
// module keeps answering.
//
// Input: byte 0 picks the file (even: the DAC command, odd: the LED entry),
// the rest is the text.

#include "OemFuzzHost.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using oem_fuzz::check;
    oem_fuzz::host();
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string file =
        data[0] & 1 ? "/proc/manufacturer/fpindicator/led" : "/proc/tremon/cdi/dacdetect/command";
    kmodhost::writeFile(file, text);

    std::string status;
    check(kmodhost::readFile("/proc/tremon/cdi/dacdetect/json", 4096, status));
    check(status.find("\"None\"") != std::string::npos || status.find("\"Composite\"") != std::string::npos ||
          status.find("\"Component\"") != std::string::npos);
    std::string keys;
    check(kmodhost::readFile("/proc/manufacturer/fp/keys", 4096, keys) && keys.size() == 4);
    return 0;
}
