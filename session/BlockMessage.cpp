/*
 * Encodes and decodes the three messages a publisher sends for a module: each block as the binary
 * header followed by its codes, and the announcement and the run end as text lines "name=value".
 * The text decoders parse every line into a map with Fields, fetch each field by name (a missing
 * one throws EMessageError), and convert it with Integer, Number, Word or Split, each of which
 * rejects a value that does not parse in full. On the encoding side Join writes lists separated by
 * ';' and doubles with 17 significant digits, so they read back as the same double. The id
 * functions build "<run id>/<serial>/<suffix>" keys.
 */
#include "BlockMessage.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "SyncMode.h"

namespace vexa {

namespace {

// The decoders compare the format line with these exactly, and they reject a message whose format
// line differs.
constexpr const char* AnnouncementFormat = "vexa-module 1";
constexpr const char* RunEndFormat = "vexa-end 1";

/// The lines "name=value" of a text message.
std::map<std::string, std::string> Fields(std::span<const uint8_t> Bytes, const std::string& What)
{
    // Lines are split on '\n', and the last line needs no newline. Empty lines are skipped. Only
    // the first '=' splits, so "a=b=c" gives name "a" and value "b=c". A repeated name keeps its
    // last value, and a '\r' before the newline stays part of the value.
    const std::string text(Bytes.begin(), Bytes.end());
    std::map<std::string, std::string> fields;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(from, end - from);
        // When no newline was found, end was set to the text's size, so from passes the size and
        // the loop stops.
        from = end + 1;
        if (line.empty()) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) throw EMessageError(What + ": a line without '='");
        fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// from_chars accepts no leading '+' or whitespace; the end check rejects trailing text such as
// "12x", and an out-of-range value gives an error code. For an unsigned T, "-1" is rejected.
template <typename T>
T Integer(const std::string& text, const std::string& what)
{
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        throw EMessageError(what + " holds '" + text + "', not a whole number");
    return v;
}

template <typename T>
std::vector<uint8_t> Encode(const TBlockHeader& h, std::span<const T> codes, TSampleType type)
{
    // The overload the caller picked (int16 or int32 codes) must match the sample type the header
    // declares.
    if (h.SampleType != type)
        throw EBlockHeaderError(std::string("codes of ") + (type == TSampleType::Int16 ? "16" : "32") +
                                " bits for a block of the other sample type");
    // The product is taken in 64 bits, so two uint32 counts cannot overflow: 1000 frames of 8
    // channels need exactly 8000 codes.
    if (codes.size() != static_cast<uint64_t>(h.Frames) * h.Channels)
        throw EBlockHeaderError(std::to_string(codes.size()) + " codes for " + std::to_string(h.Frames) + " frames of " +
                                std::to_string(h.Channels) + " channels");
    // EncodeBlockHeader throws for a bad serial before any codes are copied.
    const auto head = EncodeBlockHeader(h);
    std::vector<uint8_t> bytes(head.begin(), head.end());
    bytes.reserve(head.size() + codes.size() * sizeof(T));
    for (T code : codes) {
        // The code goes through its unsigned type so that the shifts are defined for negative
        // values. The bytes are written low byte first: int16 -2 is 0xFFFE and becomes FE FF.
        auto u = static_cast<std::make_unsigned_t<T>>(code);
        for (size_t b = 0; b < sizeof(T); ++b) bytes.push_back(static_cast<uint8_t>(u >> (8 * b)));
    }
    return bytes;
}

template <typename T>
std::string Join(const std::vector<T>& values)
{
    std::string text;
    for (const T& v : values) {
        if (!text.empty()) text += ';';
        if constexpr (std::is_floating_point_v<T>) {
            char number[40];
            // 17 significant digits are enough to read any double back unchanged through Number.
            std::snprintf(number, sizeof number, "%.17g", static_cast<double>(v));
            text += number;
        } else if constexpr (std::is_same_v<T, std::string>) {
            // A string is copied as it stands, so a name that holds ';' or a newline does not read
            // back as the same list.
            text += v;
        } else {
            text += std::to_string(v);
        }
    }
    return text;
}

// Empty text gives no parts, so an empty list round-trips, while a list of one empty string reads
// back as empty. "a;;b" gives "a", "", "b". When no ';' is left, at is npos and substr takes the
// rest of the text.
std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(';', from);
        parts.push_back(text.substr(from, at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

// stod throws for text that is not a number or out of range (for example "1e999"), and those
// exceptions fall through to EMessageError. The used check rejects trailing text, and isfinite
// rejects "inf" and "nan", which stod accepts.
double Number(const std::string& text, const std::string& field)
{
    try {
        size_t used = 0;
        const double v = std::stod(text, &used);
        if (used == text.size() && std::isfinite(v)) return v;
    } catch (const std::exception&) {
    }
    throw EMessageError(field + " holds '" + text + "', not a number");
}

// Only decimal text is accepted, because from_chars is given no base, so "0x10" fails. A value
// above the uint32 range fails too.
uint32_t Word(const std::string& text)
{
    uint32_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        throw EMessageError("module announcement: control_words holds '" + text + "', not a control word");
    return v;
}

}  // namespace

// The announcement decoder rejects serials that are empty or hold '/', so the three parts stay
// separable.
std::string BlockMessageId(const TBlockHeader& Header)
{
    return RunIdText(Header.RunId) + "/" + Header.Serial + "/" + std::to_string(Header.Sequence);
}

std::string ModuleMessageId(const TModuleAnnouncement& Announcement)
{
    return RunIdText(Announcement.RunId) + "/" + Announcement.Identity.Serial + "/module";
}

std::vector<uint8_t> EncodeBlockMessage(const TBlockHeader& Header, std::span<const int16_t> Codes)
{
    return Encode(Header, Codes, TSampleType::Int16);
}

std::vector<uint8_t> EncodeBlockMessage(const TBlockHeader& Header, std::span<const int32_t> Codes)
{
    return Encode(Header, Codes, TSampleType::Int32);
}

// DecodeBlockHeader throws when Bytes are fewer than BlockHeaderSize, so the subtraction below
// cannot wrap around.
TBlockMessage DecodeBlockMessage(std::span<const uint8_t> Bytes)
{
    TBlockMessage m;
    m.Header = DecodeBlockHeader(Bytes);
    const uint64_t expected = PayloadBytes(m.Header);
    const uint64_t present = Bytes.size() - BlockHeaderSize;
    if (present != expected)
        throw EMessageError(std::to_string(present) + " bytes of codes where the header names " + std::to_string(expected) +
                            " (" + std::to_string(m.Header.Frames) + " frames of " + std::to_string(m.Header.Channels) +
                            " channels)");
    // Payload points into Bytes, so the caller must keep that buffer alive while it uses the
    // message.
    m.Payload = Bytes.subspan(BlockHeaderSize);
    return m;
}

std::vector<uint8_t> EncodeModuleAnnouncement(const TModuleAnnouncement& a)
{
    const TModuleSettings& s = a.Settings;
    // The nominal rate goes through Join to get the same 17-digit form as the lists. The line
    // order does not matter to the decoder, which looks fields up by name.
    std::string text = std::string("format=") + AnnouncementFormat + "\n" + "run_id=" + RunIdText(a.RunId) + "\n" +
                       "serial=" + a.Identity.Serial + "\n" + "kind=" + std::string(ModuleKindName(a.Identity.Kind)) +
                       "\n" + "name=" + a.Identity.Name + "\n" + "revision=" + a.Identity.Revision + "\n" +
                       "control_words=" + Join(s.ControlWords) + "\n" + "calibration=" + Join(s.Calibration) + "\n" +
                       "channel_names=" + Join(s.ChannelNames) + "\n" + "nominal_rate_hz=" +
                       Join(std::vector<double>{s.NominalRateHz}) + "\n" + "sync_mode=" +
                       std::string(SyncModeName(s.SyncMode)) + "\n";
    return {text.begin(), text.end()};
}

TModuleAnnouncement DecodeModuleAnnouncement(std::span<const uint8_t> Bytes)
{
    const std::map<std::string, std::string> fields = Fields(Bytes, "module announcement");
    // The returned reference points into fields and stays valid while the map lives.
    const auto field = [&fields](const char* name) -> const std::string& {
        const auto it = fields.find(name);
        if (it == fields.end()) throw EMessageError(std::string("module announcement without ") + name);
        return it->second;
    };
    // The format is checked before any other field, so a message of another format fails here and
    // not on a field it may not have.
    if (field("format") != AnnouncementFormat)
        throw EMessageError("module announcement of format '" + field("format") + "'; '" + AnnouncementFormat +
                            "' is read");
    TModuleAnnouncement a;
    const auto run = RunIdFromText(field("run_id"));
    if (!run) throw EMessageError("module announcement: run_id is not 32 hexadecimal digits");
    a.RunId = *run;
    a.Identity.Serial = field("serial");
    const std::string& serial = a.Identity.Serial;
    // The serial must fit the header's SerialBytes field and be usable as one part of the
    // slash-separated ids.
    if (serial.empty() || serial.size() > SerialBytes || serial == "." || serial.find('/') != std::string::npos)
        throw EMessageError("module announcement: the serial is empty, longer than " + std::to_string(SerialBytes) +
                            " bytes, '.' or holds a '/'");
    const auto kind = ModuleKindFromName(field("kind"));
    if (!kind) throw EMessageError("module announcement: unknown kind '" + field("kind") + "'");
    a.Identity.Kind = *kind;
    a.Identity.Name = field("name");
    a.Identity.Revision = field("revision");
    // An empty control_words value gives no words, which the count check further down rejects.
    for (const std::string& w : Split(field("control_words"))) a.Settings.ControlWords.push_back(Word(w));
    for (const std::string& c : Split(field("calibration")))
        a.Settings.Calibration.push_back(static_cast<float>(Number(c, "calibration")));
    a.Settings.ChannelNames = Split(field("channel_names"));
    a.Settings.NominalRateHz = Number(field("nominal_rate_hz"), "nominal_rate_hz");
    const auto sync = SyncModeFromName(field("sync_mode"));
    if (!sync) throw EMessageError("module announcement: unknown sync_mode '" + field("sync_mode") + "'");
    a.Settings.SyncMode = *sync;
    // Between 1 and 128 control words are accepted.
    if (a.Settings.ControlWords.empty() || a.Settings.ControlWords.size() > 128)
        throw EMessageError("module announcement: " + std::to_string(a.Settings.ControlWords.size()) +
                            " control words; 1 to 128 are measured");
    // Channel names are optional: an empty list passes, and otherwise there must be one name per
    // control word.
    if (!a.Settings.ChannelNames.empty() && a.Settings.ChannelNames.size() != a.Settings.ControlWords.size())
        throw EMessageError("module announcement: channel_names and control_words differ in length");
    return a;
}

std::string RunEndMessageId(const TRunEnd& End) { return RunIdText(End.RunId) + "/" + End.Serial + "/end"; }

std::vector<uint8_t> EncodeRunEnd(const TRunEnd& e)
{
    // Each double goes through Join so that it is written with 17 significant digits and reads
    // back unchanged.
    const auto real = [](double v) { return Join(std::vector<double>{v}); };
    const TRateEstimate& r = e.Rate;
    const std::string text = std::string("format=") + RunEndFormat + "\nrun_id=" + RunIdText(e.RunId) +
                             "\nserial=" + e.Serial + "\nblocks=" + std::to_string(e.Blocks) +
                             "\nframes=" + std::to_string(e.Frames) + "\nlost_samples=" + std::to_string(e.LostSamples) +
                             "\nrate_valid=" + (r.Valid ? "1" : "0") + "\nrate_hz=" + real(r.RateHz) +
                             "\nnominal_rate_hz=" + real(r.NominalRateHz) + "\nppm=" + real(r.Ppm) +
                             "\nppm_uncertainty=" + real(r.PpmUncertainty) +
                             "\nt0_monotonic_ns=" + std::to_string(r.T0MonotonicNs) +
                             "\nt0_uncertainty_ns=" + real(r.T0UncertaintyNs) +
                             "\nt0_realtime_ns=" + std::to_string(r.T0RealtimeNs) + "\n";
    return {text.begin(), text.end()};
}

// Uses the same field lookup as the announcement decoder. The counts must be non-negative whole
// numbers, because Integer<uint64_t> rejects "-1".
TRunEnd DecodeRunEnd(std::span<const uint8_t> Bytes)
{
    const std::string what = "end of run";
    const auto fields = Fields(Bytes, what);
    const auto field = [&](const char* name) -> const std::string& {
        const auto it = fields.find(name);
        if (it == fields.end()) throw EMessageError(what + " without " + name);
        return it->second;
    };
    if (field("format") != RunEndFormat)
        throw EMessageError(what + " of format '" + field("format") + "'; '" + RunEndFormat + "' is read");
    TRunEnd e;
    const auto run = RunIdFromText(field("run_id"));
    if (!run) throw EMessageError(what + ": run_id is not 32 hexadecimal digits");
    e.RunId = *run;
    e.Serial = field("serial");
    e.Blocks = Integer<uint64_t>(field("blocks"), what + ": blocks");
    e.Frames = Integer<uint64_t>(field("frames"), what + ": frames");
    e.LostSamples = Integer<uint64_t>(field("lost_samples"), what + ": lost_samples");
    const std::string& valid = field("rate_valid");
    // Only "0" or "1" is accepted; "true" or "01" fail.
    if (valid != "0" && valid != "1") throw EMessageError(what + ": rate_valid is 0 or 1");
    TRateEstimate& r = e.Rate;
    r.Valid = valid == "1";
    r.RateHz = Number(field("rate_hz"), "rate_hz");
    r.NominalRateHz = Number(field("nominal_rate_hz"), "nominal_rate_hz");
    r.Ppm = Number(field("ppm"), "ppm");
    r.PpmUncertainty = Number(field("ppm_uncertainty"), "ppm_uncertainty");
    r.T0MonotonicNs = Integer<int64_t>(field("t0_monotonic_ns"), what + ": t0_monotonic_ns");
    r.T0UncertaintyNs = Number(field("t0_uncertainty_ns"), "t0_uncertainty_ns");
    r.T0RealtimeNs = Integer<int64_t>(field("t0_realtime_ns"), what + ": t0_realtime_ns");
    // A rate marked valid must be positive. An invalid estimate may hold any finite values.
    if (r.Valid && !(r.RateHz > 0)) throw EMessageError(what + ": a valid rate of " + field("rate_hz") + " Hz");
    return e;
}

}  // namespace vexa
