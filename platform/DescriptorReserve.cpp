/*
 * Holds descriptors open on /dev/null so that closing them gives the process that many back, and
 * tests for spare room by duplicating one of them and closing the copy at once.
 */
#include "DescriptorReserve.h"

#include <fcntl.h>
#include <unistd.h>

namespace murmelo::platform {

bool DescriptorReserve::acquire() {
    if (held())
        return roomBeside();
    for (int i = 0; i < size_; ++i) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        fds_.push_back(fd);
    }
    if (static_cast<int>(fds_.size()) == size_ && roomBeside())
        return true;
    // A partial reserve, or one with no room beside it, is given back whole, so held() stays
    // false.
    release();
    return false;
}

void DescriptorReserve::release() {
    for (const int fd : fds_)
        ::close(fd);
    fds_.clear();
}

bool DescriptorReserve::roomBeside() const {
    if (fds_.empty())
        return false;
    const int probe = ::fcntl(fds_.front(), F_DUPFD_CLOEXEC, 0);
    if (probe < 0)
        return false;
    ::close(probe);
    return true;
}

} // namespace murmelo::platform
