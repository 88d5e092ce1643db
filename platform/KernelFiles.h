#pragma once

// The files of /proc and /sys look like plain files to stat, yet each is a control of the
// kernel: reading /proc/kmsg takes the kernel's messages away from the system log (and
// waits for the next one), writing /proc/sysrq-trigger acts at its first byte. A bench
// setting or a log path that names one is a slip, never a wish.
namespace KernelFiles {

// Whether the open descriptor is on one of the kernel's own filesystems (proc, sysfs,
// debugfs, tracefs, securityfs, cgroup).
bool IsKernelControl(int fd);

}  // namespace KernelFiles
