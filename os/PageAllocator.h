#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace os {

// Hands out memory that starts on a page, for large buffers that the kernel reads into: it copies
// from the page cache into an aligned buffer much faster than into one 16 bytes off a cache line,
// as the C library hands out large blocks. Elements are default-initialised, so a buffer of bytes
// is not cleared before it is read into.
template <typename T>
class PageAllocator {
public:
    using value_type = T;
    static constexpr std::size_t kAlignment = 4096;

    PageAllocator() = default;
    template <typename U>
    PageAllocator(const PageAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{kAlignment})); }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete (p, std::align_val_t{kAlignment}); }

    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const PageAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace os
