// Descriptors held back from the listener. At the open-file limit the toolkit still opens
// descriptors of its own (a new worker thread needs one for its event loop) and ends the
// process when it cannot; the listener stops taking connections before that happens.
#pragma once

#include <vector>

namespace murmelo::platform {

class DescriptorReserve {
public:
    explicit DescriptorReserve(int size) : size_(size) {}
    ~DescriptorReserve() { release(); }
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;

    // Holds the whole reserve and one more descriptor free beside it; false, holding
    // nothing, when the process has not that many left.
    bool acquire();
    // Hands the reserve back to the process.
    void release();
    bool held() const { return !fds_.empty(); }
    // With the reserve held: whether a descriptor beyond it is still free.
    bool roomBeside() const;

private:
    int size_;
    std::vector<int> fds_;
};

} // namespace murmelo::platform
