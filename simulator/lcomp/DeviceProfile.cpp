/*
 * Builds and checks simulated device profiles. It supplies per-board defaults, a check against the
 * descriptor field widths in kBoards, and a parser for the semicolon-separated device-set text.
 * ParseDeviceSet splits the text into entries and hands each one to ParseEntry. ParseEntry starts
 * from DefaultProfile for the named board and slot, then applies comma-separated key=value
 * overrides, passing clock keys to ParseClockKey and signal keys to ParseSignal. An entry is kept
 * only if it also passes CheckProfile; DefaultDeviceSet reads the set from the environment when
 * the variable exists.
 */
#include "DeviceProfile.h"

#include <charconv>
#include <cstdlib>
#include <ioctl.h>

#include "TtlLines.h"

namespace lcompsim {

namespace {

// Built from a string literal, so data() is null-terminated and can be passed straight to
// std::getenv.
constexpr std::string_view kEnvName = "VEXA_SIM_DEVICES";

/// What each modelled board's descriptor holds: widths of its text fields (a text may fill
/// its field without a terminator) and the number of ADC calibration coefficients.
struct BoardLayout {
    uint32_t boardType;
    std::string_view typeName;
    size_t serial;
    size_t name;
    size_t dsp;
    size_t adcCoefs;
};

// Both LayoutOf and the name match in ParseEntry search this table; a board type with no row here
// is not modelled, so DefaultProfile and CheckProfile reject it.
constexpr BoardLayout kBoards[] = {
    {BOARD_TYPE_E140, "E140", 9, 11, 11, 8},
    {BOARD_TYPE_L791, "L791", 16, 16, 5, 16},
};

// Linear search; nullptr when the board type has no row in kBoards.
const BoardLayout* LayoutOf(uint32_t boardType)
{
    for (const auto& b : kBoards)
        if (b.boardType == boardType) return &b;
    return nullptr;
}

// Always returns at least one part. Empty text gives one empty part, and doubled or trailing
// separators give empty parts, so "a;;b;" yields "a", "", "b", "". Callers rely on this when they
// index parts[0] without a size check.
std::vector<std::string_view> Split(std::string_view text, char sep)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find(sep, start);
        const size_t stop = end == std::string_view::npos ? text.size() : end;
        parts.push_back(text.substr(start, stop - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Succeeds only when the trimmed text is non-empty and std::from_chars consumes all of it, so
// "12x", "   " and out-of-range values fail. A failure can still leave out written, as with "12x".
template <class T>
bool ParseNumber(std::string_view s, T& out)
{
    s = Trim(s);
    if (s.empty()) return false;
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// Needs exactly count slash-separated numbers, e.g. "0/0/1/1" for count 4. Each one is parsed as
// double and narrowed to float; when a later part fails, the earlier elements of out are already
// overwritten.
bool ParseFloats(std::string_view s, float* out, size_t count)
{
    const auto parts = Split(s, '/');
    if (parts.size() != count) return false;
    for (size_t i = 0; i < count; ++i) {
        double v = 0;
        if (!ParseNumber(parts[i], v)) return false;
        out[i] = static_cast<float>(v);
    }
    return true;
}

// Names match exactly and case-sensitively; anything else gives nullopt.
std::optional<SignalKind> KindByName(std::string_view name)
{
    static constexpr std::pair<std::string_view, SignalKind> kNames[] = {
        {"dc", SignalKind::Dc},       {"sine", SignalKind::Sine},   {"square", SignalKind::Square},
        {"triangle", SignalKind::Triangle}, {"noise", SignalKind::Noise}, {"count", SignalKind::Count},
        {"dac0", SignalKind::Dac0},   {"dac1", SignalKind::Dac1},
    };
    for (const auto& [n, k] : kNames)
        if (n == name) return k;
    return std::nullopt;
}

// Expects kind/amplitude/frequency/offset, e.g. "sine/5/50/0"; exactly four parts, and any bad
// number rejects the whole signal.
std::optional<SignalSetting> ParseSignal(std::string_view s)
{
    const auto parts = Split(s, '/');
    if (parts.size() != 4) return std::nullopt;
    const auto kind = KindByName(Trim(parts[0]));
    if (!kind) return std::nullopt;
    SignalSetting sig;
    sig.kind = *kind;
    if (!ParseNumber(parts[1], sig.amplitude) || !ParseNumber(parts[2], sig.frequencyHz) ||
        !ParseNumber(parts[3], sig.offset))
        return std::nullopt;
    return sig;
}

/// Keys of the clock and delivery model; false for another key, or for a bad value (`bad` set).
bool ParseClockKey(std::string_view key, std::string_view value, ClockModel& clock, bool& bad)
{
    bad = false;
    if (key == "ppm") {
        bad = !ParseNumber(value, clock.ppm);
    } else if (key == "wander") {
        const auto parts = Split(value, '/');
        // wander takes exactly two parts: ppm first, then the period in seconds.
        bad = parts.size() != 2 || !ParseNumber(parts[0], clock.wanderPpm) || !ParseNumber(parts[1], clock.wanderPeriodS);
    } else if (key == "latency") {
        bad = !ParseNumber(value, clock.startLatencyUs);
    } else if (key == "quantum") {
        bad = !ParseNumber(value, clock.quantumUs);
    } else if (key == "jitter") {
        bad = !ParseNumber(value, clock.jitterUs);
    } else if (key == "late") {
        const auto parts = Split(value, '/');
        // lateMaxUs is reset first so a one-part value such as "late=0.1" never keeps an earlier
        // maximum; parts[0] always exists because Split never returns an empty list.
        clock.lateMaxUs = kDefaultLateMaxUs;
        bad = parts.size() > 2 || !ParseNumber(parts[0], clock.lateProbability) ||
              (parts.size() == 2 && !ParseNumber(parts[1], clock.lateMaxUs));
    } else if (key == "seed") {
        bad = !ParseNumber(value, clock.seed);
    } else {
        return false;
    }
    return true;
}

// An entry is slot:type followed by key=value fields; e.g. "1:L791, serial=AB12, sig3=sine/2/50/0"
// gives slot 1 with the L791 defaults, a new serial and an override of input 3. A missing colon or
// '=', an unknown key, a bad value or a failed CheckProfile discards the whole entry.
std::optional<DeviceProfile> ParseEntry(std::string_view entry)
{
    const auto fields = Split(entry, ',');
    // fields[0] exists even for an empty entry, because Split always yields one part.
    const std::string_view head = Trim(fields[0]);
    const size_t colon = head.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    uint32_t slot = 0;
    if (!ParseNumber(head.substr(0, colon), slot) || slot >= kSlots) return std::nullopt;
    const std::string_view type = Trim(head.substr(colon + 1));
    uint32_t boardType = 0;
    bool named = false;
    for (const auto& b : kBoards) {
        if (type == b.typeName) {
            boardType = b.boardType;
            named = true;
        }
    }
    // The type is either a kBoards name or a number; an unmodelled numeric type is caught by
    // DefaultProfile just below.
    if (!named && !ParseNumber(type, boardType)) return std::nullopt;
    auto profile = DefaultProfile(boardType, slot);
    if (!profile) return std::nullopt;
    // Not null here, because DefaultProfile has just accepted the same board type.
    const size_t adcCoefs = LayoutOf(boardType)->adcCoefs;
    for (size_t i = 1; i < fields.size(); ++i) {
        const std::string_view field = Trim(fields[i]);
        const size_t eq = field.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view key = Trim(field.substr(0, eq));
        const std::string_view value = Trim(field.substr(eq + 1));
        // Text lengths are not checked while fields are applied; CheckProfile rejects an overlong
        // serial, name or DSP type after the loop.
        if (key == "serial") {
            profile->serial = std::string(value);
        } else if (key == "name") {
            profile->name = std::string(value);
        } else if (key == "rev") {
            // rev must be exactly one character.
            if (value.size() != 1) return std::nullopt;
            profile->revision = value[0];
        } else if (key == "dsp") {
            profile->dspType = std::string(value);
        } else if (key == "dac") {
            int v = 0;
            if (!ParseNumber(value, v)) return std::nullopt;
            // Any non-zero integer marks the DAC fitted; "dac=0" removes it.
            profile->dacFitted = v != 0;
        } else if (key == "quartz") {
            if (!ParseNumber(value, profile->quartz)) return std::nullopt;
        } else if (key == "koefadc") {
            // Needs exactly the board's coefficient count, 8 on E140 and 16 on L791, with offsets
            // first and then scales.
            if (!ParseFloats(value, profile->koefAdc.data(), adcCoefs)) return std::nullopt;
        } else if (key == "koefdac") {
            if (!ParseFloats(value, profile->koefDac.data(), 4)) return std::nullopt;
        } else if (key == "clock") {
            // Only an E14-140 has an external clock input, and no module clocks itself.
            uint32_t from = 0;
            if (!ParseNumber(value, from) || from >= kSlots || from == slot || boardType != BOARD_TYPE_E140)
                return std::nullopt;
            profile->clockFrom = from;
        } else if (key == "ttl") {
            uint32_t line = 0;
            if (!ParseNumber(value, line) || line >= kTtlLines) return std::nullopt;
            profile->ttlLine = line;
        } else if (bool bad = false; ParseClockKey(key, value, profile->clock, bad)) {
            if (bad) return std::nullopt;
        } else if (key.size() > 3 && key.substr(0, 3) == "sig") {
            uint32_t input = 0;
            if (!ParseNumber(key.substr(3), input) || input >= kInputs) return std::nullopt;
            auto sig = ParseSignal(value);
            if (!sig) return std::nullopt;
            profile->signals[input] = *sig;
        } else {
            return std::nullopt;
        }
    }
    if (!CheckProfile(*profile).empty()) return std::nullopt;
    return profile;
}

}  // namespace

// Gives nullopt for board types outside kBoards and for slots at or past kSlots. The DAC is marked
// fitted, and the clock model keeps its default-constructed values.
std::optional<DeviceProfile> DefaultProfile(uint32_t boardType, uint32_t slot)
{
    const BoardLayout* layout = LayoutOf(boardType);
    if (layout == nullptr || slot >= kSlots) return std::nullopt;
    DeviceProfile profile;
    profile.slot = slot;
    profile.boardType = boardType;
    profile.dacFitted = true;
    if (boardType == BOARD_TYPE_E140) {
        profile.serial = "1D356895";
        profile.name = "E140";
        profile.revision = 'B';
        profile.dspType = "ARM7TDMI";
        profile.quartz = 16000000;
    } else {
        profile.serial = "6A2B40917C";
        profile.name = "L791";
        profile.revision = 'C';
        profile.dspType = "DSP1";
        profile.quartz = 20000000;
    }
    // Offsets of every range first, then the scales.
    const size_t ranges = layout->adcCoefs / 2;
    // Zeroing first leaves coefficients past the board's count at 0. For E140, adcCoefs 8 gives
    // ranges 4: offsets [0..3] are 0 and scales [4..7] are 1. L791 gets 8 offsets and 8 scales the
    // same way.
    profile.koefAdc.fill(0.0f);
    for (size_t i = ranges; i < 2 * ranges; ++i) profile.koefAdc[i] = 1.0f;
    profile.koefDac = {0.0f, 0.0f, 1.0f, 1.0f};
    return profile;
}

// Returns the first failure found. The clock model is checked only once the text fields fit, and
// its message, empty when it is within limits, becomes the result.
std::string CheckProfile(const DeviceProfile& profile)
{
    if (profile.slot >= kSlots) return "slot out of range";
    const BoardLayout* layout = LayoutOf(profile.boardType);
    if (layout == nullptr) return "board type not modelled";
    if (profile.serial.size() > layout->serial) return "serial longer than its descriptor field";
    if (profile.name.size() > layout->name) return "name longer than its descriptor field";
    if (profile.dspType.size() > layout->dsp) return "DSP type longer than its descriptor field";
    return CheckClockModel(profile.clock);
}

// Text that is empty or exactly "none" gives an empty set. Empty and malformed entries are
// skipped, and when two kept entries name one slot the first wins, so "0:E140;0:L791" yields only
// the E140.
std::vector<DeviceProfile> ParseDeviceSet(std::string_view text)
{
    std::vector<DeviceProfile> set;
    text = Trim(text);
    if (text.empty() || text == "none") return set;
    for (std::string_view entry : Split(text, ';')) {
        entry = Trim(entry);
        if (entry.empty()) continue;
        auto profile = ParseEntry(entry);
        if (!profile) continue;
        bool taken = false;
        for (const auto& s : set) taken = taken || s.slot == profile->slot;
        if (!taken) set.push_back(std::move(*profile));
    }
    return set;
}

std::vector<DeviceProfile> DefaultDeviceSet()
{
    // A variable that is set but empty, or set to "none", gives no devices at all rather than the
    // default pair.
    if (const char* env = std::getenv(kEnvName.data())) return ParseDeviceSet(env);
    // Both dereferences hold because both board types have rows in kBoards.
    return {*DefaultProfile(BOARD_TYPE_E140, 0), *DefaultProfile(BOARD_TYPE_L791, 1)};
}

// The board type is ignored, so every board gets the same table.
std::array<SignalSetting, kInputs> DefaultSignals(uint32_t /*boardType*/)
{
    std::array<SignalSetting, kInputs> s{};
    s[0] = {SignalKind::Sine, 5.0, 50.0, 0.0};
    s[1] = {SignalKind::Square, 2.0, 10.0, 0.0};
    s[2] = {SignalKind::Triangle, 8.0, 5.0, 0.0};
    s[3] = {SignalKind::Dc, 0.0, 0.0, 1.0};
    s[4] = {SignalKind::Noise, 0.5, 0.0, 0.0};
    s[5] = {SignalKind::Count, 0.0, 0.0, 0.0};
    s[6] = {SignalKind::Dc, 0.0, 0.0, -2.5};
    s[7] = {SignalKind::Sine, 1.0, 1000.0, 0.5};
    // The rest: slow sines of growing frequency and falling amplitude, then steady levels.
    for (uint32_t i = 8; i < 16; ++i)
        s[i] = {SignalKind::Sine, 10.0 / static_cast<double>(i - 6), static_cast<double>(i) * 2.0, 0.0};
    // Inputs 8 to 15 get amplitude 10/(i-6) and frequency 2i: input 8 is 5 at 16 Hz and input 15
    // about 1.11 at 30 Hz. From input 16 on, the steady level is (i-24)/2, so input 16 sits at -4
    // and input 24 at 0.
    for (uint32_t i = 16; i < kInputs; ++i)
        s[i] = {SignalKind::Dc, 0.0, 0.0, (static_cast<double>(i) - 24.0) * 0.5};
    return s;
}

}  // namespace lcompsim
