/*
 * Tells kernel control files by the magic number of the filesystem under the open descriptor, so
 * the path or link used to open it does not matter.
 */
#include "platform/KernelFiles.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>

bool KernelFiles::IsKernelControl(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) {
        // A failed query counts as not a kernel file.
        return false;
    }
    constexpr std::array<long, 7> kKernel = {
        PROC_SUPER_MAGIC, SYSFS_MAGIC,        DEBUGFS_MAGIC,      TRACEFS_MAGIC,
        SECURITYFS_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC};
    return std::find(kKernel.begin(), kKernel.end(), static_cast<long>(fs.f_type)) != kKernel.end();
}
