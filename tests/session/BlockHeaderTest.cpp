// The block header's encoding: a round trip of every field, the documented byte layout that a
// receiver on another host relies on, and a clear refusal of anything else.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "BlockHeader.h"

using namespace vexa;

namespace {

TBlockHeader Sample()
{
    TBlockHeader h;
    // Run id bytes count up from 0xA0, and each wide integer below has a different byte in every
    // position, so a byte-order or offset mistake changes the decoded value.
    for (size_t i = 0; i < h.RunId.size(); ++i) h.RunId[i] = static_cast<uint8_t>(0xA0 + i);
    h.Serial = "1D356895";
    h.Kind = TModuleKind::E140;
    h.SampleType = TSampleType::Int16;
    h.SyncMode = TSyncMode::TtlStart;
    h.Flags = BlockFlags::GapBefore | BlockFlags::HostTimeValid;
    h.Sequence = 0x0102030405060708ull;
    h.FirstFrame = 0x1112131415161718ull;
    h.Frames = 2000;
    h.Channels = 16;
    h.LostSamplesBefore = 32;
    h.TableHash = 0xFEDCBA9876543210ull;
    h.HostMonotonicNs = -5;
    h.HostRealtimeNs = 1'700'000'000'123'456'789;
    h.RateHz = 12500.25;
    h.Ppm = -37.5;
    h.PpmUncertainty = 0.125;
    h.T0MonotonicNs = 3'000'000'000'000;
    h.T0RealtimeNs = 1'699'999'999'000'000'000;
    h.T0UncertaintyNs = 850.5;
    return h;
}

TEST(BlockHeader, RoundTripsEveryField)
{
    std::vector<TBlockHeader> headers{Sample()};
    TBlockHeader l791 = Sample();
    // Sixteen characters fill the serial field from offset 24 to 39 with no padding; seventeen are
    // refused when encoding.
    l791.Serial = "6A2B40917C123456";  // the whole field
    l791.Kind = TModuleKind::L791;
    l791.SampleType = TSampleType::Int32;
    l791.SyncMode = TSyncMode::Clock;
    l791.Flags = BlockFlags::Known;
    l791.Sequence = std::numeric_limits<uint64_t>::max();
    l791.Frames = std::numeric_limits<uint32_t>::max();
    l791.HostMonotonicNs = std::numeric_limits<int64_t>::min();
    headers.push_back(l791);
    // A default header with only Frames and Channels set, since decoding refuses zero in either.
    TBlockHeader minimal;
    minimal.Frames = 1;
    minimal.Channels = 1;
    headers.push_back(minimal);
    for (const TBlockHeader& h : headers) {
        const auto bytes = EncodeBlockHeader(h);
        EXPECT_EQ(DecodeBlockHeader(bytes), h) << h.Serial;
        // A payload may follow the header in the same buffer.
        std::vector<uint8_t> message(bytes.begin(), bytes.end());
        // A remainder of PayloadBytes is appended: for Sample 64000 % 4096 = 2560 bytes of 0x55,
        // and the modulus keeps the L791's huge payload small. Decoding must read the first 152
        // bytes and ignore what follows.
        message.resize(message.size() + PayloadBytes(h) % 4096, 0x55);
        EXPECT_EQ(DecodeBlockHeader(message), h);
    }
    // Frames times channels times sample size, 2 bytes for Int16 and 4 for Int32; for the L791 the
    // product is above 2^32, so it needs 64-bit arithmetic.
    EXPECT_EQ(PayloadBytes(Sample()), 2000u * 16 * 2);
    EXPECT_EQ(PayloadBytes(l791), uint64_t{std::numeric_limits<uint32_t>::max()} * 16 * 4);
}

// Assembles sizeof(T) bytes from offset, lowest first, into a 64-bit value, then narrows it and
// copies the bits into T, so signed numbers and doubles are read by bit pattern, whatever the
// host's byte order.
template <class T>
T LittleEndianAt(const std::array<uint8_t, BlockHeaderSize>& bytes, size_t offset)
{
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t{bytes[offset + i]} << (8 * i);
    T out;
    if constexpr (sizeof(T) == 8) {
        std::memcpy(&out, &v, 8);
    } else {
        const auto narrow = static_cast<std::conditional_t<sizeof(T) == 4, uint32_t, uint16_t>>(v);
        std::memcpy(&out, &narrow, sizeof(T));
    }
    return out;
}

// The offsets of the README's table, read byte by byte as little-endian numbers.
TEST(BlockHeader, LayoutIsTheDocumentedLittleEndianOne)
{
    const TBlockHeader h = Sample();
    const auto b = EncodeBlockHeader(h);
    // Offsets: magic at 0, version at 4, header size 152 at 6, run id 8 to 23, NUL-padded serial
    // 24 to 39, one byte each for kind, sample type, sync mode and a reserved zero at 40 to 43,
    // flags at 44.
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "VXBH");
    EXPECT_EQ(LittleEndianAt<uint16_t>(b, 4), 1u);
    EXPECT_EQ(LittleEndianAt<uint16_t>(b, 6), 152u);
    EXPECT_TRUE(std::equal(h.RunId.begin(), h.RunId.end(), b.begin() + 8));
    // A string built from offset 24 stops at the first NUL, which the padding supplies after eight
    // characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + 24), "1D356895");
    EXPECT_TRUE(std::all_of(b.begin() + 24 + 8, b.begin() + 40, [](uint8_t c) { return c == 0; }));
    EXPECT_EQ(b[40], 1);  // E14-140
    EXPECT_EQ(b[41], 1);  // int16
    EXPECT_EQ(b[42], 2);  // ttl-start
    EXPECT_EQ(b[43], 0);
    EXPECT_EQ(LittleEndianAt<uint32_t>(b, 44), h.Flags);
    // Sequence is 0x0102030405060708, so its lowest byte 0x08 lands at offset 48 and its highest
    // 0x01 at 55, as little-endian requires.
    EXPECT_EQ(b[48], 0x08);
    EXPECT_EQ(b[55], 0x01);
    EXPECT_EQ(LittleEndianAt<uint64_t>(b, 48), h.Sequence);
    EXPECT_EQ(LittleEndianAt<uint64_t>(b, 56), h.FirstFrame);
    EXPECT_EQ(LittleEndianAt<uint32_t>(b, 64), h.Frames);
    EXPECT_EQ(LittleEndianAt<uint32_t>(b, 68), h.Channels);
    EXPECT_EQ(LittleEndianAt<uint64_t>(b, 72), h.LostSamplesBefore);
    EXPECT_EQ(LittleEndianAt<uint64_t>(b, 80), h.TableHash);
    EXPECT_EQ(LittleEndianAt<int64_t>(b, 88), h.HostMonotonicNs);
    EXPECT_EQ(LittleEndianAt<int64_t>(b, 96), h.HostRealtimeNs);
    EXPECT_EQ(LittleEndianAt<double>(b, 104), h.RateHz);
    EXPECT_EQ(LittleEndianAt<double>(b, 112), h.Ppm);
    EXPECT_EQ(LittleEndianAt<double>(b, 120), h.PpmUncertainty);
    EXPECT_EQ(LittleEndianAt<int64_t>(b, 128), h.T0MonotonicNs);
    EXPECT_EQ(LittleEndianAt<int64_t>(b, 136), h.T0RealtimeNs);
    EXPECT_EQ(LittleEndianAt<double>(b, 144), h.T0UncertaintyNs);
}

TEST(BlockHeader, DecodingRefusesWhatIsNoVersion1Header)
{
    struct TCase {
        const char* Name;
        std::function<void(std::vector<uint8_t>&)> Damage;
        const char* Message;
    };
    // Writes a double's bytes in host order at the given offset.
    const auto setDouble = [](std::vector<uint8_t>& b, size_t at, double v) { std::memcpy(b.data() + at, &v, 8); };
    // Each case damages one copy of a valid encoding, and the error text must contain the given
    // phrase; a buffer shorter than 152 bytes is reported with its length. Sample is an E14-140,
    // so setting the sample type to Int32 is refused as not fitting that module, and 0x80 at
    // offset 47 sets the top bit of the 32-bit flags word.
    const TCase cases[] = {
        {"empty", [](auto& b) { b.clear(); }, "0 bytes, fewer than the 152"},
        {"short", [](auto& b) { b.resize(151); }, "151 bytes"},
        {"magic", [](auto& b) { b[0] = 'X'; }, "no magic"},
        {"version 2", [](auto& b) { b[4] = 2; }, "version 2, this library reads version 1"},
        {"size", [](auto& b) { b[6] = 160; }, "size 160"},
        {"serial not padded", [](auto& b) { b[24 + 12] = 'Z'; }, "not NUL-padded"},
        {"kind 0", [](auto& b) { b[40] = 0; }, "unknown module kind 0"},
        {"kind 9", [](auto& b) { b[40] = 9; }, "unknown module kind 9"},
        {"sample type 3", [](auto& b) { b[41] = 3; }, "unknown sample type 3"},
        {"int32 for an E14-140", [](auto& b) { b[41] = 2; }, "does not fit the E14-140"},
        {"sync mode 3", [](auto& b) { b[42] = 3; }, "unknown sync mode 3"},
        {"reserved", [](auto& b) { b[43] = 1; }, "reserved byte"},
        {"flags", [](auto& b) { b[47] = 0x80; }, "unknown flag bits"},
        {"no frames", [](auto& b) { std::fill(b.begin() + 64, b.begin() + 68, 0); }, "no frames"},
        {"no channels", [](auto& b) { std::fill(b.begin() + 68, b.begin() + 72, 0); }, "no channels"},
        {"rate NaN", [&](auto& b) { setDouble(b, 104, std::nan("")); }, "not a finite number"},
        {"ppm infinite", [&](auto& b) { setDouble(b, 112, INFINITY); }, "not a finite number"},
    };
    const auto good = EncodeBlockHeader(Sample());
    for (const TCase& c : cases) {
        std::vector<uint8_t> bytes(good.begin(), good.end());
        c.Damage(bytes);
        try {
            DecodeBlockHeader(bytes);
            ADD_FAILURE() << c.Name << ": decoded";
        } catch (const EBlockHeaderError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << c.Name << ": " << e.what();
        }
    }
    TBlockHeader h = Sample();
    // Seventeen characters are one more than the field holds, and an embedded NUL could not
    // survive NUL padding, so encoding refuses both.
    h.Serial = "12345678901234567";
    EXPECT_THROW(EncodeBlockHeader(h), EBlockHeaderError);
    h.Serial = std::string("AB\0CD", 5);
    EXPECT_THROW(EncodeBlockHeader(h), EBlockHeaderError);
}

// FNV-1a 64 over the words' little-endian bytes, against the bytes hashed one by one.
TEST(BlockHeader, TableHashIsFnv1aOfTheLittleEndianWords)
{
    const auto fnv = [](const std::string& bytes) {
        uint64_t hash = 14695981039346656037ull;
        // FNV-1a: each byte is XORed into the hash, which is then multiplied by the 64-bit FNV
        // prime, starting from the offset basis.
        for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
        return hash;
    };
    // An empty table leaves the hash at its starting value.
    EXPECT_EQ(ControlTableHash({}), 14695981039346656037ull);
    EXPECT_EQ(fnv("a"), 0xaf63dc4c8601ec8cull);  // the published test vector
    const std::vector<uint32_t> words{0x64636261, 0x00000031, 0x01000000};
    // Each word contributes its four bytes lowest first, so 0x00000031 gives "1" and three zeros,
    // and 0x01000000 gives three zeros and then 0x01.
    EXPECT_EQ(ControlTableHash(words), fnv(std::string("abcd" "1\0\0\0" "\0\0\0\x01", 12)));
    const std::vector<uint32_t> swapped{0x00000031, 0x64636261, 0x01000000};
    // The same words in another order hash differently, so the order of the table counts.
    EXPECT_NE(ControlTableHash(swapped), ControlTableHash(words));
}

TEST(BlockHeader, NamesAndRunIds)
{
    for (TModuleKind k : {TModuleKind::E140, TModuleKind::L791}) EXPECT_EQ(ModuleKindFromName(ModuleKindName(k)), k);
    for (TSyncMode m : {TSyncMode::None, TSyncMode::Clock, TSyncMode::TtlStart}) EXPECT_EQ(SyncModeFromName(SyncModeName(m)), m);
    EXPECT_EQ(ModuleKindName(TModuleKind::E140), "E14-140");
    EXPECT_EQ(SyncModeName(TSyncMode::TtlStart), "ttl-start");
    EXPECT_FALSE(ModuleKindFromName("E-502").has_value());
    // Only the exact names are accepted: "Clock" written with a capital letter is refused.
    EXPECT_FALSE(SyncModeFromName("Clock").has_value());
    EXPECT_EQ(SampleTypeOf(TModuleKind::L791), TSampleType::Int32);

    const TRunId a = NewRunId();
    const TRunId b = NewRunId();
    EXPECT_NE(a, b);
    // Sixteen bytes give 32 hex digits. Parsing accepts upper case and the text form is lower
    // case; empty, short, non-hex and 33-digit texts are refused.
    EXPECT_EQ(RunIdText(a).size(), 32u);
    EXPECT_EQ(RunIdFromText(RunIdText(a)), a);
    EXPECT_EQ(RunIdText(*RunIdFromText("000102030405060708090A0B0C0D0E0F")), "000102030405060708090a0b0c0d0e0f");
    for (const char* bad : {"", "00", "000102030405060708090a0b0c0d0e0g", "000102030405060708090a0b0c0d0e0f0"})
        EXPECT_FALSE(RunIdFromText(bad).has_value()) << bad;
}

}  // namespace
