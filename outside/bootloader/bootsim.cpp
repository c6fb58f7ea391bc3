// bootsim: the bootloader of the simulated box. Each run is one start of the
// box: it reads the boot-variable block, chooses the slot to boot, keeps its
// own record of that choice and writes the kernel command line that the
// booted system reads ("image=N" and the box maker under "kz_man_id").
//
// The choice: the confirmed slot boots. A block that says a new image was
// written into the other slot (booted 0) gets that slot tried once; if the
// next start still finds booted 0 the try was not confirmed and the box goes
// back to the confirmed slot. A block that cannot be read, or whose magic,
// length or CRC is wrong, boots the confirmed slot.
//
// The block is read with a parser of this program's own, not the updater's:
// both sides must agree on the bytes, not on shared code.
//
// usage: bootsim --root DIR --man-id ID

#include "flashkeeper/FlashManager.h"

#include "kz/BoxPath.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr uint32_t kMagic = 0x56789ABF;
constexpr int kBlockSize = 36;
constexpr const char* kRecordFile = "/var/lib/bootsim/record";
constexpr const char* kCmdlineFile = "/proc/cmdline";

struct Block {
    bool valid = false;
    uint32_t booted = 0;
};

uint32_t littleEndianWord(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

Block readBlock()
{
    Block block;
    pavo_boot::FlashManager* flash = pavo_boot::FlashManager::getInstance();
    const int handle = flash->getMtdByName("kz_boot_vars");
    uint8_t bytes[kBlockSize];
    if (handle < 0 || flash->read(handle, bytes, kBlockSize, 0) != kBlockSize) {
        printf("bootsim: no boot-variable block\n");
        return block;
    }
    const uint32_t crc = static_cast<uint32_t>(crc32(0L, bytes, 32));
    if (littleEndianWord(bytes) != kMagic || littleEndianWord(bytes + 4) != kBlockSize ||
        littleEndianWord(bytes + 32) != crc) {
        printf("bootsim: boot-variable block damaged\n");
        return block;
    }
    block.valid = true;
    block.booted = littleEndianWord(bytes + 8);
    return block;
}

// The bootloader's own memory: the slot that last came up confirmed, and
// the slot on trial (-1: none).
struct Record {
    int confirmed = 0;
    int trying = -1;
};

Record readRecord()
{
    Record record;
    std::ifstream in(Tolvane::boxPath(kRecordFile));
    int confirmed = -1, trying = -1;
    std::string line;
    while (std::getline(in, line)) {
        sscanf(line.c_str(), "confirmed=%d", &confirmed);
        sscanf(line.c_str(), "trying=%d", &trying);
    }
    if (confirmed == 0 || confirmed == 1)
        record.confirmed = confirmed;
    if (trying == 0 || trying == 1)
        record.trying = trying;
    return record;
}

// Whole or not at all: a half-written record or command line would be a
// bootloader fault, which is not what the box is tested for.
bool replaceFile(const std::string& boxFile, const std::string& text)
{
    const std::string path = Tolvane::boxPath(boxFile);
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        if (!out.flush()) {
            fprintf(stderr, "bootsim: cannot write %s\n", temporary.c_str());
            return false;
        }
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        fprintf(stderr, "bootsim: cannot replace %s: %s\n", path.c_str(), error.message().c_str());
        return false;
    }
    return true;
}

bool digitsOnly(const char* text)
{
    if (!*text)
        return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const char* root = nullptr;
    const char* maker = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--root"))
            root = argv[i + 1];
        else if (!strcmp(argv[i], "--man-id"))
            maker = argv[i + 1];
    }
    if (!root || !maker || !digitsOnly(maker) || argc != 5) {
        fprintf(stderr, "usage: bootsim --root DIR --man-id ID\n");
        return 2;
    }
    Tolvane::setBoxRoot(root);

    Record record = readRecord();
    const Block block = readBlock();
    int slot;
    if (record.trying >= 0) {
        if (block.valid && block.booted == 1) {
            record.confirmed = record.trying;
            printf("bootsim: slot %d confirmed\n", record.confirmed);
        } else {
            printf("bootsim: slot %d was not confirmed; back to slot %d\n", record.trying, record.confirmed);
        }
        record.trying = -1;
        slot = record.confirmed;
    } else if (block.valid && block.booted == 0) {
        record.trying = (record.confirmed + 1) % 2;
        slot = record.trying;
        printf("bootsim: trying the new image in slot %d\n", slot);
    } else {
        slot = record.confirmed;
    }
    printf("bootsim: booting slot %d\n", slot);

    if (!replaceFile(kRecordFile, "confirmed=" + std::to_string(record.confirmed) + "\ntrying=" +
                                      std::to_string(record.trying) + "\n"))
        return 1;
    if (!replaceFile(kCmdlineFile, "console=ttyS0,115200 image=" + std::to_string(slot) + " kz_man_id=" +
                                       maker + "\n"))
        return 1;
    return 0;
}
