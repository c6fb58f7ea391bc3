// The update client's two steps on a downloaded version-4 image of 2, 8 and
// 32 MiB, measured against the same work done otherwise, like with like:
//  - in one process: each side in a child forked from the bench, measured
//    from inside it (no program start, no fork, no exit), the image file
//    taken as the update client takes it (mapped when it is its own
//    download, copied into its own memory when it is a local file). The
//    check (header checked, whole-image signature verified by the image
//    manager) beside OpenSSL's library verifying the same signature over the
//    same bytes; the flash write (by a Q500's image manager into the other
//    slot of the simulated flash, read back, the boot variables recorded)
//    beside a plain loop writing the partition's file as the simulated flash
//    does, erased blocks over the image's span and then the image, and
//    beside the same loop reading the image back and comparing it, as our
//    write does;
//  - as whole programs: `pavo_updater --flash-local` (a local image copied,
//    checked and flashed) beside `openssl dgst -sha256 -verify` followed by
//    an erase-then-write `dd` pair on the same files.
// CPU time (user + system): of a step, from inside its child; of a whole
// program, from wait4. The sizes and sides take turns. Medians of the runs,
// ratios, and what each MiB more costs us, the same from 2 to 8 MiB as from
// 8 to 32 MiB when the cost is linear.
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
#include <cstring>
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
constexpr uint32_t kEraseSize = 64 * 1024;

double cpuMs(const struct rusage& usage)
{
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The CPU time of a whole child running `body`, its start and end included,
// or -1 when it failed.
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

// The CPU time a child spends in `body`, as the child itself measures it:
// each step starts from the same state, and neither side pays for the fork
// and the end of a process (several ms each on this kind of machine, which
// would hide the small images' differences). -1 when it failed.
double stepCpuMs(const std::function<bool()>& body)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return -1;
    }
    if (pid == 0) {
        close(pipeFds[0]);
        struct rusage before {}, after {};
        getrusage(RUSAGE_SELF, &before);
        const bool ok = body();
        getrusage(RUSAGE_SELF, &after);
        const double ms = ok ? cpuMs(after) - cpuMs(before) : -1;
        const bool told = write(pipeFds[1], &ms, sizeof ms) == static_cast<ssize_t>(sizeof ms);
        _exit(ok && told ? 0 : 1);
    }
    close(pipeFds[1]);
    double ms = -1;
    const bool heard = read(pipeFds[0], &ms, sizeof ms) == static_cast<ssize_t>(sizeof ms);
    close(pipeFds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !heard)
        return -1;
    return ms;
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

bool writeAll(int fd, const uint8_t* data, size_t length, off_t at)
{
    while (length > 0) {
        const ssize_t done = pwrite(fd, data, length, at);
        if (done <= 0)
            return false;
        data += done;
        length -= static_cast<size_t>(done);
        at += done;
    }
    return true;
}

// The simulated flash's work done plainly: the erase blocks the image spans
// written erased, then the image over them, a block at a time; with `verify`
// the image then read back a block at a time and compared.
bool plainFlashWrite(const std::string& partition, const uint8_t* image, uint32_t length, bool verify)
{
    const int fd = open(partition.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::vector<uint8_t> erased(kEraseSize, 0xFF);
    std::vector<uint8_t> back(verify ? kEraseSize : 0);
    bool ok = true;
    for (uint32_t at = 0; ok && at < length; at += kEraseSize)
        ok = writeAll(fd, erased.data(), kEraseSize, at);
    for (uint32_t at = 0; ok && at < length; at += kEraseSize)
        ok = writeAll(fd, image + at, std::min(kEraseSize, length - at), at);
    for (uint32_t at = 0; ok && verify && at < length; at += kEraseSize) {
        const size_t step = std::min(kEraseSize, length - at);
        ok = pread(fd, back.data(), step, at) == static_cast<ssize_t>(step) &&
             memcmp(back.data(), image + at, step) == 0;
    }
    close(fd);
    return ok;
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

    EVP_PKEY* publicKey = readPublicKey(dir);
    if (!publicKey) {
        fprintf(stderr, "OpenSSL's library could not read %s/pub.pem\n", dir.c_str());
        return 1;
    }
    // The updater program reads the same box.
    setenv("PAVO_BOX_ROOT", box.c_str(), 1);

    std::unique_ptr<ImageManager> manager(ImageManagerFactory::createImageManager());
    // Both libraries set up once here, as a process that checks images has
    // them: OpenSSL's first use of an algorithm looks it up in its providers,
    // which would otherwise fall to each child.
    {
        MappedImage held;
        if (!takeImage(images.front(), false, held) || !manager->validateImage(held.data(), held.length()) ||
            !libcryptoVerify(publicKey, held.data(), held.length())) {
            fprintf(stderr, "the first check of the smallest image failed\n");
            return 1;
        }
    }
    enum Side {
        kCheck, kCheckCopied, kLibcrypto, kLibcryptoCopied,
        kFlash, kFlashCopied, kLoop, kLoopVerify,
        kUpdater, kOpenssl, kEraseDd,
        kSides
    };
    std::vector<double> cpu[kSides][kSizeCount];
    const std::string bs = std::string("bs=") + kEraseBlock;
    for (int r = 0; r < runs; ++r) {
        for (size_t s = 0; s < kSizeCount; ++s) {
            const std::string& image = images[s];
            const std::string blocks = "count=" + std::to_string(kSizes[s] / kEraseSize);
            // A step on the image taken as the update client takes it, in a
            // child of its own.
            const auto taken = [&](bool copied, const std::function<bool(const MappedImage&)>& step) {
                return stepCpuMs([&] {
                    MappedImage held;
                    return takeImage(image, copied, held) && step(held);
                });
            };
            const auto ourCheck = [&](const MappedImage& held) {
                return manager->validateImage(held.data(), held.length());
            };
            const auto theirCheck = [&](const MappedImage& held) {
                return libcryptoVerify(publicKey, held.data(), held.length());
            };
            const auto ourWrite = [&](const MappedImage& held) {
                return manager->flashImage(held.data(), held.length()) == kFlashIOSuccess;
            };
            cpu[kCheck][s].push_back(taken(false, ourCheck));
            cpu[kCheckCopied][s].push_back(taken(true, ourCheck));
            cpu[kLibcrypto][s].push_back(taken(false, theirCheck));
            cpu[kLibcryptoCopied][s].push_back(taken(true, theirCheck));
            cpu[kFlash][s].push_back(taken(false, ourWrite));
            cpu[kFlashCopied][s].push_back(taken(true, ourWrite));
            const auto loop = [&](bool verify) {
                return taken(false, [&](const MappedImage& held) {
                    return plainFlashWrite(slot1, held.data(), held.length(), verify);
                });
            };
            cpu[kLoop][s].push_back(loop(false));
            cpu[kLoopVerify][s].push_back(loop(true));
            cpu[kUpdater][s].push_back(commandCpuMs({PAVO_UPDATER_PATH, "--flash-local", image}));
            cpu[kOpenssl][s].push_back(commandCpuMs({"openssl", "dgst", "-sha256", "-verify", dir + "/pub.pem",
                                                     "-signature", image + ".sig", image + ".region"}));
            const double erase =
                commandCpuMs({"dd", "if=" + erased, "of=" + slot1, bs, blocks, "conv=notrunc", "status=none"});
            const double write = commandCpuMs({"dd", "if=" + image, "of=" + slot1, bs, "conv=notrunc", "status=none"});
            cpu[kEraseDd][s].push_back(erase < 0 || write < 0 ? -1 : erase + write);
            for (int side = 0; side < kSides; ++side) {
                if (cpu[side][s].back() < 0) {
                    fprintf(stderr, "run %d, %u MiB: side %d failed\n", r, kSizes[s] / MiB, side);
                    return 1;
                }
            }
        }
    }
    manager.reset();
    EVP_PKEY_free(publicKey);
    std::filesystem::remove_all(dir);

    std::vector<double> programs[kSizeCount];
    for (size_t s = 0; s < kSizeCount; ++s)
        for (int r = 0; r < runs; ++r)
            programs[s].push_back(cpu[kOpenssl][s][r] + cpu[kEraseDd][s][r]);

    printf("CPU ms (user + system) of each side's process, median of %d runs\n", runs);
    printf("In one process (each side in a child forked from the bench, fork and exit not counted)\n");
    printf("  %-46s%9s%9s%9s\n", "image check", "2 MiB", "8 MiB", "32 MiB");
    printRow("ours: mapped, header, whole-image signature", cpu[kCheck]);
    printRow("ours: copied, header, whole-image signature", cpu[kCheckCopied]);
    printRow("OpenSSL's library: mapped, signature", cpu[kLibcrypto]);
    printRow("OpenSSL's library: copied, signature", cpu[kLibcryptoCopied]);
    printRatio("ours mapped / OpenSSL's library mapped", cpu[kCheck], cpu[kLibcrypto], "");
    printRatio("ours copied / OpenSSL's library copied", cpu[kCheckCopied], cpu[kLibcryptoCopied], "");
    printExtraPerMiB("mapped", cpu[kCheck]);
    printExtraPerMiB("copied", cpu[kCheckCopied]);
    printf("  %-46s%9s%9s%9s\n", "flash write", "2 MiB", "8 MiB", "32 MiB");
    printRow("ours: mapped, written to image1, read back", cpu[kFlash]);
    printRow("ours: copied, written to image1, read back", cpu[kFlashCopied]);
    printRow("plain loop: mapped, erased blocks, then image", cpu[kLoop]);
    printRow("the same loop, then read back and compared", cpu[kLoopVerify]);
    printRatio("ours mapped / plain erase-then-write loop", cpu[kFlash], cpu[kLoop], "");
    printRatio("ours mapped / the loop with the read-back", cpu[kFlash], cpu[kLoopVerify], "");
    printExtraPerMiB("mapped", cpu[kFlash]);
    printExtraPerMiB("copied", cpu[kFlashCopied]);
    printf("As whole programs (check, then flash write)\n");
    printf("  %-46s%9s%9s%9s\n", "", "2 MiB", "8 MiB", "32 MiB");
    printRow("pavo_updater --flash-local", cpu[kUpdater]);
    printRow("openssl dgst -sha256 -verify", cpu[kOpenssl]);
    printRow((std::string("dd ") + bs + " of erased blocks, then of the image").c_str(), cpu[kEraseDd]);
    printRow("openssl, then the two dd", programs);
    printRatio("pavo_updater / openssl and dd", cpu[kUpdater], programs, "");
    return 0;
}
