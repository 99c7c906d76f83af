// Memory handed out to a client: ring buffers and position counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lcompsim {

/// Zero-initialised block of words that a client reads or writes while the
/// simulator's producer works on it; kept alive as long as anyone may touch it.
class RingMemory {
public:
    /// Allocates words elements of wordBytes bytes each, all zero.
    RingMemory(size_t words, size_t wordBytes)
        : words_(words), wordBytes_(wordBytes), data_(new std::byte[words * wordBytes + 8]()) {}

    size_t Words() const { return words_; }
    size_t WordBytes() const { return wordBytes_; }
    std::byte* Data() { return data_.get(); }

    template <class T>
    T* As() { return reinterpret_cast<T*>(data_.get()); }

private:
    size_t words_;
    size_t wordBytes_;
    std::unique_ptr<std::byte[]> data_;
};

}  // namespace lcompsim
