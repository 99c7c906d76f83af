/*
 * Writes and parses the fixed-size block header: a magic, a version and a size, then fields at
 * fixed offsets, stored least significant byte first, with the serial NUL-padded into a fixed
 * field. Decoding checks the length, magic, version, size, serial padding, kind, sample type and
 * their pairing, sync mode, reserved byte, flag bits, nonzero frames and channels, and finite
 * floating fields. Any violation throws EBlockHeaderError through Refuse. Alongside are the
 * payload size, a control-table hash, module kind names, and random run ids with their hex text
 * form.
 */
#include "BlockHeader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>

namespace vexa {

namespace {

// Byte offsets of the fields: the documented layout, checked against its total below.
enum : size_t {
    OffMagic = 0,
    OffVersion = 4,
    OffSize = 6,
    OffRunId = 8,
    // The serial field runs from here to the kind byte, SerialBytes long, as the assert below
    // checks.
    OffSerial = 24,
    OffKind = 40,
    OffSampleType = 41,
    OffSyncMode = 42,
    OffReserved = 43,
    OffFlags = 44,
    OffSequence = 48,
    OffFirstFrame = 56,
    OffFrames = 64,
    OffChannels = 68,
    OffLost = 72,
    OffTableHash = 80,
    OffHostMonotonic = 88,
    OffHostRealtime = 96,
    OffRate = 104,
    OffPpm = 112,
    OffPpmUncertainty = 120,
    OffT0Monotonic = 128,
    OffT0Realtime = 136,
    OffT0Uncertainty = 144,
    OffEnd = 152,
};
// Each field's width is the gap to the next offset; these asserts catch an edit that changes the
// total or lets the serial overrun the kind byte.
static_assert(OffEnd == BlockHeaderSize);
static_assert(OffSerial + SerialBytes == OffKind);

// Stores the value's bytes least significant first, whatever the host's byte order. A float or
// double is first reinterpreted as the unsigned integer of its width, so its bit pattern is kept
// exactly.
template <class T>
void Put(uint8_t* out, T value)
{
    using U = std::make_unsigned_t<std::conditional_t<std::is_floating_point_v<T>,
                                                      std::conditional_t<sizeof(T) == 8, int64_t, int32_t>, T>>;
    const U bits = std::bit_cast<U>(value);
    for (size_t i = 0; i < sizeof(U); ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Inverse of Put: assembles the bytes into the unsigned twin, then bit_casts back, so doubles and
// negative integers round-trip unchanged.
template <class T>
T Get(const uint8_t* in)
{
    using U = std::make_unsigned_t<std::conditional_t<std::is_floating_point_v<T>,
                                                      std::conditional_t<sizeof(T) == 8, int64_t, int32_t>, T>>;
    U bits = 0;
    // Each byte is widened to U before the shift; as an int, a shift of 32 bits or more would lose
    // it.
    for (size_t i = 0; i < sizeof(U); ++i) bits |= static_cast<U>(static_cast<U>(in[i]) << (8 * i));
    return std::bit_cast<T>(bits);
}

[[noreturn]] void Refuse(const std::string& why) { throw EBlockHeaderError("block header: " + why); }

void CheckSerial(std::string_view serial)
{
    // Decoding ends the serial at its first NUL, so a serial with a NUL could not round-trip. A
    // serial of exactly SerialBytes fills the field with no terminator.
    if (serial.size() > SerialBytes)
        Refuse("serial \"" + std::string(serial) + "\" is longer than " + std::to_string(SerialBytes) + " bytes");
    if (serial.find('\0') != std::string_view::npos) Refuse("serial holds a NUL byte");
}

}  // namespace

size_t SampleBytes(TSampleType Type) { return Type == TSampleType::Int32 ? 4 : 2; }

TSampleType SampleTypeOf(TModuleKind Kind) { return Kind == TModuleKind::L791 ? TSampleType::Int32 : TSampleType::Int16; }

uint64_t PayloadBytes(const TBlockHeader& Header)
{
    // The product is formed in 64 bits: 1 000 000 frames of 8 Int32 channels give 32 000 000
    // bytes.
    return uint64_t{Header.Frames} * Header.Channels * SampleBytes(Header.SampleType);
}

uint64_t ControlTableHash(std::span<const uint32_t> Words)
{
    // FNV-1a over each word's bytes, least significant first, so the hash does not depend on host
    // byte order. Entry order matters, and an empty table gives the starting constant.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint32_t word : Words)
        for (int i = 0; i < 4; ++i) {
            hash ^= (word >> (8 * i)) & 0xFFu;
            hash *= 0x100000001b3ull;
        }
    return hash;
}

std::array<uint8_t, BlockHeaderSize> EncodeBlockHeader(const TBlockHeader& h)
{
    CheckSerial(h.Serial);
    // Zero-initialised, so the serial's unused bytes are NUL, as decoding requires.
    std::array<uint8_t, BlockHeaderSize> out{};
    uint8_t* p = out.data();
    std::copy(BlockHeaderMagic.begin(), BlockHeaderMagic.end(), p + OffMagic);
    Put<uint16_t>(p + OffVersion, BlockHeaderVersion);
    Put<uint16_t>(p + OffSize, static_cast<uint16_t>(BlockHeaderSize));
    std::copy(h.RunId.begin(), h.RunId.end(), p + OffRunId);
    std::memcpy(p + OffSerial, h.Serial.data(), h.Serial.size());
    p[OffKind] = static_cast<uint8_t>(h.Kind);
    p[OffSampleType] = static_cast<uint8_t>(h.SampleType);
    p[OffSyncMode] = static_cast<uint8_t>(h.SyncMode);
    p[OffReserved] = 0;
    Put(p + OffFlags, h.Flags);
    Put(p + OffSequence, h.Sequence);
    Put(p + OffFirstFrame, h.FirstFrame);
    Put(p + OffFrames, h.Frames);
    Put(p + OffChannels, h.Channels);
    Put(p + OffLost, h.LostSamplesBefore);
    Put(p + OffTableHash, h.TableHash);
    Put(p + OffHostMonotonic, h.HostMonotonicNs);
    Put(p + OffHostRealtime, h.HostRealtimeNs);
    Put(p + OffRate, h.RateHz);
    Put(p + OffPpm, h.Ppm);
    Put(p + OffPpmUncertainty, h.PpmUncertainty);
    Put(p + OffT0Monotonic, h.T0MonotonicNs);
    Put(p + OffT0Realtime, h.T0RealtimeNs);
    Put(p + OffT0Uncertainty, h.T0UncertaintyNs);
    return out;
}

TBlockHeader DecodeBlockHeader(std::span<const uint8_t> Bytes)
{
    // Only too few bytes are refused; bytes after the header are left to the caller.
    if (Bytes.size() < BlockHeaderSize)
        Refuse(std::to_string(Bytes.size()) + " bytes, fewer than the " + std::to_string(BlockHeaderSize) +
               " of a header");
    const uint8_t* p = Bytes.data();
    if (!std::equal(BlockHeaderMagic.begin(), BlockHeaderMagic.end(), p + OffMagic)) Refuse("no magic \"VXBH\"");
    const auto version = Get<uint16_t>(p + OffVersion);
    if (version != BlockHeaderVersion)
        Refuse("version " + std::to_string(version) + ", this library reads version " +
               std::to_string(BlockHeaderVersion));
    const auto size = Get<uint16_t>(p + OffSize);
    if (size != BlockHeaderSize)
        Refuse("size " + std::to_string(size) + " where version 1 has " + std::to_string(BlockHeaderSize));

    TBlockHeader h;
    std::copy(p + OffRunId, p + OffRunId + h.RunId.size(), h.RunId.begin());
    const auto* serial = reinterpret_cast<const char*>(p + OffSerial);
    // The serial ends at its first NUL or fills the whole field, and every byte after it must be
    // NUL, so each serial has exactly one encoding.
    const size_t serialLength = std::find(serial, serial + SerialBytes, '\0') - serial;
    if (std::any_of(serial + serialLength, serial + SerialBytes, [](char c) { return c != '\0'; }))
        Refuse("serial field is not NUL-padded");
    h.Serial.assign(serial, serialLength);

    const uint8_t kind = p[OffKind];
    if (kind != static_cast<uint8_t>(TModuleKind::E140) && kind != static_cast<uint8_t>(TModuleKind::L791))
        Refuse("unknown module kind " + std::to_string(kind));
    h.Kind = static_cast<TModuleKind>(kind);
    const uint8_t type = p[OffSampleType];
    if (type != static_cast<uint8_t>(TSampleType::Int16) && type != static_cast<uint8_t>(TSampleType::Int32))
        Refuse("unknown sample type " + std::to_string(type));
    h.SampleType = static_cast<TSampleType>(type);
    // The sample type must be the one its kind implies: Int32 for the L-791, Int16 for the
    // E14-140.
    if (h.SampleType != SampleTypeOf(h.Kind))
        Refuse("sample type " + std::to_string(type) + " does not fit the " + std::string(ModuleKindName(h.Kind)));
    const uint8_t sync = p[OffSyncMode];
    if (sync > static_cast<uint8_t>(TSyncMode::TtlStart)) Refuse("unknown sync mode " + std::to_string(sync));
    h.SyncMode = static_cast<TSyncMode>(sync);
    if (p[OffReserved] != 0) Refuse("reserved byte is not 0");
    h.Flags = Get<uint32_t>(p + OffFlags);
    // Flag bits outside BlockFlags::Known are refused rather than ignored.
    if ((h.Flags & ~BlockFlags::Known) != 0) Refuse("unknown flag bits " + std::to_string(h.Flags & ~BlockFlags::Known));

    h.Sequence = Get<uint64_t>(p + OffSequence);
    h.FirstFrame = Get<uint64_t>(p + OffFirstFrame);
    h.Frames = Get<uint32_t>(p + OffFrames);
    h.Channels = Get<uint32_t>(p + OffChannels);
    // Zero frames or channels are refused, so PayloadBytes of a decoded header is never 0.
    if (h.Frames == 0) Refuse("no frames");
    if (h.Channels == 0) Refuse("no channels");
    h.LostSamplesBefore = Get<uint64_t>(p + OffLost);
    h.TableHash = Get<uint64_t>(p + OffTableHash);
    h.HostMonotonicNs = Get<int64_t>(p + OffHostMonotonic);
    h.HostRealtimeNs = Get<int64_t>(p + OffHostRealtime);
    h.RateHz = Get<double>(p + OffRate);
    h.Ppm = Get<double>(p + OffPpm);
    h.PpmUncertainty = Get<double>(p + OffPpmUncertainty);
    h.T0MonotonicNs = Get<int64_t>(p + OffT0Monotonic);
    h.T0RealtimeNs = Get<int64_t>(p + OffT0Realtime);
    h.T0UncertaintyNs = Get<double>(p + OffT0Uncertainty);
    // NaN and infinities are refused in the four floating fields.
    for (double v : {h.RateHz, h.Ppm, h.PpmUncertainty, h.T0UncertaintyNs})
        if (!std::isfinite(v)) Refuse("a rate field is not a finite number");
    return h;
}

// Any kind but L791 is named E14-140; ModuleKindFromName accepts exactly these two spellings,
// case-sensitively.
std::string_view ModuleKindName(TModuleKind Kind) { return Kind == TModuleKind::L791 ? "L-791" : "E14-140"; }

std::optional<TModuleKind> ModuleKindFromName(std::string_view Name)
{
    if (Name == "E14-140") return TModuleKind::E140;
    if (Name == "L-791") return TModuleKind::L791;
    return std::nullopt;
}

TRunId NewRunId()
{
    std::random_device device;
    TRunId id{};
    // Each random_device draw fills four bytes, least significant first, so a 16-byte id takes
    // four draws.
    for (size_t i = 0; i < id.size(); i += 4) {
        const uint32_t r = device();
        for (size_t k = 0; k < 4; ++k) id[i + k] = static_cast<uint8_t>(r >> (8 * k));
    }
    return id;
}

std::string RunIdText(const TRunId& Id)
{
    // Writes two lowercase hex digits per byte, high nibble first: a byte 0x3a gives "3a".
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : Id) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::optional<TRunId> RunIdFromText(std::string_view Text)
{
    // Accepts exactly 32 hex digits of either case, high nibble first, so RunIdText's output reads
    // back to the same id. Any other length or character gives nullopt.
    if (Text.size() != 32) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    TRunId id{};
    for (size_t i = 0; i < id.size(); ++i) {
        const int hi = nibble(Text[2 * i]);
        const int lo = nibble(Text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return id;
}

}  // namespace vexa
