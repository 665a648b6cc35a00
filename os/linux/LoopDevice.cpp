#include "os/linux/LoopDevice.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace os {

std::optional<LoopDevice::Backing> LoopDevice::BackingOf(const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    loop_info64 info{};
    const bool bound = ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
    ::close(fd);
    if (!bound) return std::nullopt;
    return Backing{info.lo_device, info.lo_inode, info.lo_rdevice};
}

}  // namespace os
