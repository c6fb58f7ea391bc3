// The update client's two steps on a downloaded version-4 image of 2, 8 and
// 32 MiB, each step in a process of its own, beside commands doing the same
// work on the same file:
//  - the check (the image file taken as the update client takes it: mapped
//    when it is its own download, copied into its own memory when it is a
//    local file; its header checked, its whole-image signature verified by
//    the image manager) beside `openssl dgst -sha256 -verify` with the same
//    key pair;
//  - the flash write (the image file taken likewise and written by a Q500's
//    image manager into the other slot of the simulated flash, read back,
//    the boot variables recorded) beside `dd` of the file into the same
//    partition, and beside an erase-then-write `dd` (erased blocks over the
//    partition, then the image), the work the simulated flash does.
// CPU time (user + system) of each child, from wait4; the sizes and sides
// take turns. Medians of the runs, ratios, and what each MiB more costs us,
// the same from 2 to 8 MiB as from 8 to 32 MiB when the cost is linear.
//
//   update_image_bench [runs]

#include "ImageManager.h"
#include "ImageManagerFactory.h"
#include "MappedImage.h"
#include "SignedImages.h"

#include "flashkeeper/FlashSim.h"
#include "kz/BoxPath.h"
#include "kz/Log.h"
#include "platform/SimulatedPlatformSettings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pavo_boot;
using namespace signed_images;

namespace {

constexpr uint32_t MiB = 1024 * 1024;
constexpr uint32_t kSizes[] = {2 * MiB, 8 * MiB, 32 * MiB};
constexpr size_t kSizeCount = sizeof kSizes / sizeof kSizes[0];
constexpr char kEraseBlock[] = "64K";   // the simulated flash's erase size

double cpuMs(const struct rusage& usage)
{
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The CPU time of a child running `body`, or -1 when it failed.
double childCpuMs(const std::function<bool()>& body)
{
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
        _exit(body() ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return cpuMs(usage);
}

// The CPU time of a command (no shell), its output dropped, or -1.
double commandCpuMs(const std::vector<std::string>& words)
{
    return childCpuMs([&] {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& w : words)
            argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        return false;
    });
}

// The image file taken as the update client takes it: mapped, or copied.
bool takeImage(const std::string& path, bool copied, MappedImage& image)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    const size_t length = fstat(fd, &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
    const bool taken = copied ? image.copy(fd, length) : image.map(fd, length);
    close(fd);
    return taken;
}

bool writeFile(const std::string& path, const uint8_t* data, size_t length)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
    return static_cast<bool>(out);
}

void printRow(const char* label, const std::vector<double> (&values)[kSizeCount], const char* format = "%9.1f")
{
    printf("  %-46s", label);
    for (const std::vector<double>& v : values)
        printf(format, median(v));
    printf("\n");
}

void printRatio(const char* label, const std::vector<double> (&ours)[kSizeCount],
                const std::vector<double> (&theirs)[kSizeCount], const char* goal)
{
    printf("  %-46s", label);
    for (size_t s = 0; s < kSizeCount; ++s)
        printf("%9.2f", median(ours[s]) / median(theirs[s]));
    printf("   %s\n", goal);
}

// What each MiB more costs, from the smallest size to the middle one and from
// the middle one to the largest: equal when the cost is linear in the size.
void printExtraPerMiB(const char* side, const std::vector<double> (&ours)[kSizeCount])
{
    printf("  %-46s", (std::string("ours ") + side + ", CPU ms per MiB more").c_str());
    for (size_t s = 1; s < kSizeCount; ++s)
        printf("%9.2f", (median(ours[s]) - median(ours[s - 1])) / ((kSizes[s] - kSizes[s - 1]) / MiB));
    printf("%9s   (2 to 8, 8 to 32 MiB; equal when linear)\n", "");
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    std::string dir = (std::filesystem::temp_directory_path() / "update_image_bench.XXXXXX").string();
    if (!mkdtemp(&dir[0]))
        return 1;
    const std::string box = dir + "/box";
    Tolvane::setBoxRoot(box);
    std::filesystem::create_directories(box + "/proc");
    std::ofstream(box + "/platform.json") << R"({"getManufacturer": "Corrin", "getModel": "Q500"})";
    std::ofstream(box + "/proc/cmdline") << "console=ttyS0,115200 image=0\n";
    Tolvane::SimulatedPlatformSettings::reload();
    logging_set_file(nullptr);
    if (!flashkeeper::FlashSim::format(box, {{"kz_boot_vars", flashkeeper::FlashSim::kEraseSize},
                                             {"image0", 32 * MiB},
                                             {"image1", 32 * MiB}})) {
        fprintf(stderr, "could not lay out the flash\n");
        return 1;
    }

    // The key pair both sides verify with; its public half is the box's
    // production key.
    kz_dsa_key_t key{};
    uint8_t der[2048];
    uint32_t derLength = sizeof der;
    if (!makeKeyPair(dir, key) || kz_dsa_export_public_key(der, &derLength, &key) != 0) {
        fprintf(stderr, "openssl could not make a key pair\n");
        return 1;
    }
    std::filesystem::create_directories(Tolvane::boxPath("/etc/pavo/keys"));
    writeFile(Tolvane::boxPath(ImageManager::kProductionKeyFile), der, derLength);
    writeFile(Tolvane::boxPath(ImageManager::kDevelopmentKeyFile), der, derLength);

    std::vector<std::string> images;
    for (uint32_t size : kSizes) {
        const std::string image = dir + "/image" + std::to_string(size / MiB) + ".bin";
        if (!buildImage(size, "Q500", key, image)) {
            fprintf(stderr, "could not build the image of %u bytes\n", size);
            return 1;
        }
        images.push_back(image);
    }
    kz_dsa_destroy_key(&key);
    // Kept small from here on: each child's start and end pay for the
    // bench's own memory.
    const std::string erased = dir + "/erased.bin";
    writeFile(erased, std::vector<uint8_t>(32 * MiB, 0xFF).data(), 32 * MiB);
    const std::string slot0 = flashkeeper::FlashSim::partitionFile(box, "image0");
    const std::string slot1 = flashkeeper::FlashSim::partitionFile(box, "image1");
    // The booted slot holds an image, whose header the write compares.
    if (!run("dd if=" + images.back() + " of=" + slot0 + " bs=64K conv=notrunc status=none"))
        return 1;

    std::unique_ptr<ImageManager> manager(ImageManagerFactory::createImageManager());
    std::vector<double> check[kSizeCount], checkCopied[kSizeCount], openssl[kSizeCount], flash[kSizeCount],
        flashCopied[kSizeCount], dd[kSizeCount], eraseDd[kSizeCount];
    const std::string bs = std::string("bs=") + kEraseBlock;
    const auto failed = [](double ms) { return ms < 0; };
    for (int r = 0; r < runs; ++r) {
        for (size_t s = 0; s < kSizeCount; ++s) {
            const std::string& image = images[s];
            const std::string blocks = "count=" + std::to_string(kSizes[s] / (64 * 1024));
            const auto checkTaken = [&](bool copied) {
                return childCpuMs([&] {
                    MappedImage held;
                    return takeImage(image, copied, held) && manager->validateImage(held.data(), held.length());
                });
            };
            const auto flashTaken = [&](bool copied) {
                return childCpuMs([&] {
                    MappedImage held;
                    return takeImage(image, copied, held) &&
                           manager->flashImage(held.data(), held.length()) == kFlashIOSuccess;
                });
            };
            check[s].push_back(checkTaken(false));
            checkCopied[s].push_back(checkTaken(true));
            openssl[s].push_back(commandCpuMs(
                {"openssl", "dgst", "-sha256", "-verify", dir + "/pub.pem", "-signature", image + ".sig", image + ".region"}));
            flash[s].push_back(flashTaken(false));
            flashCopied[s].push_back(flashTaken(true));
            dd[s].push_back(commandCpuMs({"dd", "if=" + image, "of=" + slot1, bs, "conv=notrunc", "status=none"}));
            const double erase =
                commandCpuMs({"dd", "if=" + erased, "of=" + slot1, bs, blocks, "conv=notrunc", "status=none"});
            const double write = commandCpuMs({"dd", "if=" + image, "of=" + slot1, bs, "conv=notrunc", "status=none"});
            eraseDd[s].push_back(erase < 0 || write < 0 ? -1 : erase + write);
            for (const std::vector<double>* v :
                 {&check[s], &checkCopied[s], &openssl[s], &flash[s], &flashCopied[s], &dd[s], &eraseDd[s]}) {
                if (failed(v->back())) {
                    fprintf(stderr,
                            "run %d, %u MiB: a side failed (ours %.0f/%.0f, copied %.0f/%.0f, openssl %.0f, dd "
                            "%.0f/%.0f)\n",
                            r, kSizes[s] / MiB, check[s].back(), flash[s].back(), checkCopied[s].back(),
                            flashCopied[s].back(), openssl[s].back(), dd[s].back(), eraseDd[s].back());
                    return 1;
                }
            }
        }
    }
    manager.reset();
    std::filesystem::remove_all(dir);

    printf("CPU ms (user + system) of each side's process, median of %d runs\n", runs);
    printf("  %-46s%9s%9s%9s\n", "image check", "2 MiB", "8 MiB", "32 MiB");
    printRow("ours: mapped, header, whole-image signature", check);
    printRow("ours: copied, header, whole-image signature", checkCopied);
    printRow("openssl dgst -sha256 -verify", openssl);
    printRatio("ours mapped / openssl", check, openssl, "(goal at 32 MiB: <= 3)");
    printRatio("ours copied / openssl", checkCopied, openssl, "(goal at 32 MiB: <= 3)");
    printExtraPerMiB("mapped", check);
    printExtraPerMiB("copied", checkCopied);
    printf("  %-46s%9s%9s%9s\n", "flash write", "2 MiB", "8 MiB", "32 MiB");
    printRow("ours: mapped, written to image1, read back", flash);
    printRow("ours: copied, written to image1, read back", flashCopied);
    printRow((std::string("dd ") + bs).c_str(), dd);
    printRow("dd of erased blocks, then dd of the image", eraseDd);
    printRatio("ours mapped / dd", flash, dd, "");
    printRatio("ours mapped / erase-then-write dd", flash, eraseDd, "(goal at 32 MiB: <= 1.5)");
    printRatio("ours copied / erase-then-write dd", flashCopied, eraseDd, "(goal at 32 MiB: <= 1.5)");
    printExtraPerMiB("mapped", flash);
    printExtraPerMiB("copied", flashCopied);
    return 0;
}
