#ifndef STORAGE_MTD_NODES_H
#define STORAGE_MTD_NODES_H

/* The box's flash device nodes as a program on the box opens them:
 * "/dev/mtdN" (the MTD character device with its requests from
 * <mtd/mtd-user.h>: MEMGETINFO and its 40-byte form that adds the chip's
 * two id words, MEMERASE, MEMGETBADBLOCK) and "/dev/mtdblockN" (the block
 * device: any offset and length, each touched erase block read, erased and
 * written back whole). Paths are the machine's, with the box root in front
 * ("<root>/dev/mtd3"); any other path goes to the system. The calls have the
 * system calls' meaning and errors (-1 and errno).
 *
 * Mounting a flash block device is only recorded: this machine's kernel
 * has no flash. Other devices mount for real.
 *
 * Threads: any; a descriptor is used by one thread at a time. */

#include <linux/types.h>
#include <mtd/mtd-user.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* MEMGETINFO with the chip's id words after the usual record. */
struct storage_mtd_info_id {
    struct mtd_info_user info;
    uint32_t id[2];
};
#define STORAGE_MEMGETINFO_ID _IOR('M', 1, struct storage_mtd_info_id)

int storage_node_open(const char* path, int flags);
int storage_node_close(int fd);
int storage_node_ioctl(int fd, unsigned long request, void* argument);
ssize_t storage_node_read(int fd, void* buffer, size_t length);
ssize_t storage_node_write(int fd, const void* buffer, size_t length);
off_t storage_node_lseek(int fd, off_t offset, int whence);
int storage_node_mount(const char* device, const char* directory, const char* fileSystemType);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace storage {

// What a test reads back of the recorded mounts, and its way to let the
// plain MEMGETINFO fail so that callers fall back to the 40-byte form.
struct RecordedMount {
    std::string device, directory, type;
};
std::vector<RecordedMount> recordedMounts();   // oldest first
void clearRecordedMounts();
void failPlainInfo(bool fail);

// The kernel's other views of the box's storage under root: for each MTD
// partition "/sys/block/mtdblockN/device/type" ("nor" or "nand") and a line
// of "/proc/partitions"; eMMC partitions p1 and p2 of the given sizes in
// 512-byte sectors (0: none) as "/dev/mmcblk0pN" files with their sysfs
// "size". false when a file cannot be written.
bool publishKernelView(const std::string& root, uint64_t emmcSectors1 = 0, uint64_t emmcSectors2 = 0);

} // namespace storage
#endif

#endif
