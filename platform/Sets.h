// Typed bit-sets over an enumeration: member n is bit n.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <type_traits>

namespace vexa {

/// Names of an enumeration's members by ordinal; specialise for each published enumeration:
/// template <> struct TEnumTraits<TFormatData> { static constexpr std::array<std::string_view, 3> Names{...}; };
template <class E>
struct TEnumTraits;

/// Set of members of enumeration E (ordinals 0..N-1), stored as bits.
template <class E, unsigned N>
class TSet {
    static_assert(N > 0 && N <= 32);

public:
    using Bits = std::conditional_t<(N <= 8), uint8_t, std::conditional_t<(N <= 16), uint16_t, uint32_t>>;
    static constexpr unsigned MemberCount = N;
    using Enum = E;

    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> members)
    {
        for (E m : members) Include(m);
    }
    /// Bits above the last member are dropped.
    static constexpr TSet FromBits(uint32_t bits)
    {
        TSet s;
        s.FBits = static_cast<Bits>(bits & Mask());
        return s;
    }
    constexpr Bits ToBits() const { return FBits; }

    constexpr bool Contains(E m) const { return Valid(m) && (FBits >> static_cast<unsigned>(m)) & 1u; }
    constexpr TSet& Include(E m)
    {
        if (Valid(m)) FBits = static_cast<Bits>(FBits | (1u << static_cast<unsigned>(m)));
        return *this;
    }
    constexpr TSet& Exclude(E m)
    {
        if (Valid(m)) FBits = static_cast<Bits>(FBits & ~(1u << static_cast<unsigned>(m)));
        return *this;
    }
    constexpr bool Empty() const { return FBits == 0; }

    friend constexpr TSet operator+(TSet a, TSet b) { return FromBits(a.FBits | b.FBits); }
    friend constexpr TSet operator-(TSet a, TSet b) { return FromBits(a.FBits & ~b.FBits); }
    friend constexpr TSet operator*(TSet a, TSet b) { return FromBits(a.FBits & b.FBits); }
    friend constexpr bool operator==(TSet a, TSet b) { return a.FBits == b.FBits; }

private:
    static constexpr uint32_t Mask() { return N == 32 ? 0xFFFFFFFFu : ((1u << N) - 1u); }
    static constexpr bool Valid(E m) { return static_cast<unsigned>(m) < N; }
    Bits FBits = 0;
};

}  // namespace vexa
