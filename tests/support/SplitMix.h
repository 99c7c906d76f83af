// A small fast repeatable generator (splitmix64) for tests that draw millions of values: host
// cadences, stalls, delivery delays.
#pragma once

#include <cstdint>

namespace vexa::test {

class TSplitMix {
public:
    explicit TSplitMix(uint64_t seed) : FState(seed) {}
    /// Uniform in [0, 1).
    double Unit()
    {
        uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
    }

private:
    uint64_t FState;
};

}  // namespace vexa::test
