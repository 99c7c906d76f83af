// The message format without a server: block messages and module announcements read back as
// written, and every kind of damage refused with what is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BlockMessage.h"

namespace vexa {
namespace {

// Sets each header field, with SampleType derived from Kind, so the equality checks after decoding
// compare all of them.
TBlockHeader Header(TModuleKind Kind, uint32_t Frames, uint32_t Channels)
{
    TBlockHeader h;
    h.RunId = NewRunId();
    h.Serial = "1D356895";
    h.Kind = Kind;
    h.SampleType = SampleTypeOf(Kind);
    h.Sequence = 41;
    h.FirstFrame = 123456789012ull;
    h.Frames = Frames;
    h.Channels = Channels;
    h.Flags = BlockFlags::GapBefore | BlockFlags::HostTimeValid;
    h.LostSamplesBefore = 64;
    h.TableHash = 0x1234;
    return h;
}

TEST(BlockMessage, CodesOfEitherWidthReadBackAsWrittenLittleEndian)
{
    // Three frames of two channels make six 16-bit codes, so the payload is 12 bytes.
    const TBlockHeader h16 = Header(TModuleKind::E140, 3, 2);
    const std::vector<int16_t> c16 = {-8000, 8000, 1, -1, 0x1234, -0x1234};
    const auto m16 = EncodeBlockMessage(h16, std::span<const int16_t>(c16));
    const TBlockMessage d16 = DecodeBlockMessage(m16);
    EXPECT_EQ(d16.Header, h16);
    ASSERT_EQ(d16.Payload.size(), 12u);
    // The fifth code, 0x1234, starts at byte 8.
    EXPECT_EQ(d16.Payload[8], 0x34);  // little-endian: low byte first
    EXPECT_EQ(d16.Payload[9], 0x12);
    for (size_t i = 0; i < c16.size(); ++i)
        EXPECT_EQ(static_cast<int16_t>(d16.Payload[2 * i] | d16.Payload[2 * i + 1] << 8), c16[i]);

    // Two frames of one channel of 32-bit codes give 8 bytes. 0x01020304 is the second code, so
    // bytes 4 to 7 run from 0x04 up to 0x01.
    const TBlockHeader h32 = Header(TModuleKind::L791, 2, 1);
    const std::vector<int32_t> c32 = {-70000, 0x01020304};
    const auto m32 = EncodeBlockMessage(h32, std::span<const int32_t>(c32));  // the payload is a view into it
    const TBlockMessage d32 = DecodeBlockMessage(m32);
    EXPECT_EQ(d32.Header, h32);
    ASSERT_EQ(d32.Payload.size(), 8u);
    EXPECT_EQ(d32.Payload[4], 0x04);
    EXPECT_EQ(d32.Payload[7], 0x01);
}

TEST(BlockMessage, IdNamesRunSerialAndSequence)
{
    const TBlockHeader h = Header(TModuleKind::E140, 1, 1);
    EXPECT_EQ(BlockMessageId(h), RunIdText(h.RunId) + "/1D356895/41");
}

TEST(BlockMessage, PayloadOfAnotherSizeThanTheHeaderNamesIsRefused)
{
    const TBlockHeader h = Header(TModuleKind::E140, 3, 2);
    const std::vector<int16_t> codes(6, 7);
    auto bytes = EncodeBlockMessage(h, std::span<const int16_t>(codes));
    // Shrinking the message by one or two bytes, or growing it by two, must each be refused
    // because the header fixes the payload length.
    for (int change : {-1, -2, +2}) {
        auto damaged = bytes;
        damaged.resize(static_cast<size_t>(static_cast<int>(bytes.size()) + change), 0);
        EXPECT_THROW(DecodeBlockMessage(damaged), EMessageError) << change;
    }
    // The message cut to its first 100 bytes must be refused as EBlockHeaderError.
    EXPECT_THROW(DecodeBlockMessage(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100)), EBlockHeaderError);
    // Encoding checks too: five codes for a three-by-two header, or an empty 32-bit span for this
    // header, is refused.
    EXPECT_THROW(EncodeBlockMessage(h, std::span<const int16_t>(codes).first(5)), EBlockHeaderError);
    EXPECT_THROW(EncodeBlockMessage(h, std::span<const int32_t>()), EBlockHeaderError);
}

TModuleAnnouncement Announcement()
{
    TModuleAnnouncement a;
    a.RunId = NewRunId();
    a.Identity = {TModuleKind::E140, "1D356895", "E140", "B"};
    // 32 + 2 is written as 34, the text the damage cases below search for.
    a.Settings.ControlWords = {0, 1, 32 + 2};
    a.Settings.Calibration = {0.5f, -1.25f, 0, 0, 1.0001f, 0.9999f, 1, 1};
    a.Settings.ChannelNames = {"X1:10", "X2:10", "X3-Y3:2.5"};
    a.Settings.NominalRateHz = 66666.666666666672;
    a.Settings.SyncMode = TSyncMode::TtlStart;
    return a;
}

TEST(ModuleAnnouncement, ReadsBackAsWritten)
{
    const TModuleAnnouncement a = Announcement();
    EXPECT_EQ(DecodeModuleAnnouncement(EncodeModuleAnnouncement(a)), a);
    EXPECT_EQ(ModuleMessageId(a), RunIdText(a.RunId) + "/1D356895/module");
}

TEST(ModuleAnnouncement, DamageIsRefusedNamingTheField)
{
    // Takes the encoded announcement as text, so each case can edit it by substring.
    const std::string good = [] {
        const auto bytes = EncodeModuleAnnouncement(Announcement());
        return std::string(bytes.begin(), bytes.end());
    }();
    // Edits the first occurrence of from. EXPECT_NE reports a case whose text no longer appears in
    // the encoding.
    const auto replace = [&good](const std::string& from, const std::string& to) {
        std::string t = good;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        t.replace(at, from.size(), to);
        return t;
    };
    struct TCase {
        std::string Text;
        std::string Expect;
    };
    // Replacing only a field's name prefix, as with nominal_rate_hz= or run_id=, puts the new text
    // in front of the old value and spoils it. Other cases delete the revision line or insert a
    // line without '=', and each error must name the field or the missing '='.
    const std::vector<TCase> cases = {
        {replace("format=vexa-module 1", "format=vexa-module 2"), "format"},
        {replace("serial=1D356895", "serial=a/b"), "serial"},
        {replace("serial=1D356895", "serial=12345678901234567"), "serial"},
        {replace("kind=E14-140", "kind=E99"), "kind"},
        {replace("control_words=0;1;34", "control_words=0;x;34"), "control_words"},
        {replace("control_words=0;1;34", "control_words="), "control words"},
        {replace("channel_names=X1:10;X2:10;X3-Y3:2.5", "channel_names=X1:10"), "channel_names"},
        {replace("sync_mode=ttl-start", "sync_mode=sometimes"), "sync_mode"},
        {replace("nominal_rate_hz=", "nominal_rate_hz=inf"), "nominal_rate_hz"},
        {replace("run_id=", "run_id=zz"), "run_id"},
        {replace("calibration=", "garbage\ncalibration="), "'='"},
        {replace("revision=B\n", ""), "revision"},
    };
    for (const TCase& c : cases) {
        try {
            DecodeModuleAnnouncement(std::vector<uint8_t>(c.Text.begin(), c.Text.end()));
            ADD_FAILURE() << "accepted: " << c.Text;
        } catch (const EMessageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Expect), std::string::npos) << e.what();
        }
    }
}

TEST(RunEnd, ReadsBackAsWrittenAndDamageIsRefused)
{
    TRunEnd e;
    e.RunId = NewRunId();
    e.Serial = "1D356895";
    e.Blocks = 12345;
    e.Frames = 98765432100ull;
    e.LostSamples = 64;
    // Rate is filled in order. Its negative integer shows up in the text as t0_monotonic_ns, which
    // a case below edits.
    e.Rate = {true, 12500.123456789, 12500.0, 9.87654321, 0.125, -1234567890123, 42.5, 1781550000123456789};
    EXPECT_EQ(DecodeRunEnd(EncodeRunEnd(e)), e);
    EXPECT_EQ(RunEndMessageId(e), RunIdText(e.RunId) + "/1D356895/end");
    const auto bytes = EncodeRunEnd(e);
    const std::string good(bytes.begin(), bytes.end());
    struct TCase {
        std::string From, To, Expect;
    };
    // Each case edits one field in place, or for lost_samples deletes its whole line, and the
    // error must name that field.
    const std::vector<TCase> cases = {
        {"format=vexa-end 1", "format=vexa-end 9", "format"},
        {"blocks=12345", "blocks=-1", "blocks"},
        {"rate_valid=1", "rate_valid=yes", "rate_valid"},
        {"rate_hz=", "rate_hz=x", "rate_hz"},
        {"t0_monotonic_ns=-1234567890123", "t0_monotonic_ns=1.5", "t0_monotonic_ns"},
        {"lost_samples=64\n", "", "lost_samples"},
    };
    for (const TCase& c : cases) {
        std::string text = good;
        const size_t at = text.find(c.From);
        // ASSERT stops the test here, since replacing at npos would throw std::out_of_range.
        ASSERT_NE(at, std::string::npos) << c.From;
        text.replace(at, c.From.size(), c.To);
        try {
            DecodeRunEnd(std::vector<uint8_t>(text.begin(), text.end()));
            ADD_FAILURE() << "accepted: " << text;
        } catch (const EMessageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.Expect), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace vexa
