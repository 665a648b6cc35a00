/*
 * Asks the kernel for a block device's logical sector size in bytes, and gives 0 when the path
 * cannot be opened, is not a block device or the query fails.
 */
#include "os/SectorSize.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

std::uint32_t SectorSize::Of(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    int size = 0;
    if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || ::ioctl(fd, BLKSSZGET, &size) != 0 || size <= 0) size = 0;
    ::close(fd);
    return static_cast<std::uint32_t>(size);
}

}  // namespace os
