// The simulated L-791 board: identity, descriptor, device set, and its ADC stream of 32-bit
// ring words (table positions, averaging, digital-input entries, write position, limits,
// synchronisation). Stream contents are checked under the manual clock.
#include "LcompTestSupport.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <thread>

using namespace lcomptest;

namespace {

// Checks the simulated L-791 in slot 1 on three fronts: its 128-byte descriptor against a CRC and
// field layout computed here, the device set built by default and from VEXA_SIM_DEVICES, and the
// ADC stream. Each 32-bit ring word is split into table position, data and count, and compared
// with values recomputed from the channel table and the counting pattern. LcompL791Board opens a
// device afresh for each query. LcompL791Adc holds one open device from SetUp to TearDown. Stream
// tests call PrepareL791Adc before Start, then move simulated time with Advance and read the ring
// through WritePos and ReadNewWords.
constexpr uint32_t kSlot = 1;

/// Averaging exponent n in the bits the board reads it from.
constexpr uint32_t Averaged(uint32_t word, uint32_t n) { return word | (n << 9); }

/// The descriptor's CRC: polynomial 0x1021, start 0xFFFF, over bytes 2-127.
uint16_t Crc16(const uint8_t* p, size_t n)
{
    // The CRC is computed MSB first with no reflection and no final XOR: each byte is XORed into
    // the high byte, then shifted out over eight steps, XORing 0x1021 whenever a set top bit
    // leaves. Empty input returns 0xFFFF.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Copies the value out with memcpy, so odd offsets such as 110 need no alignment and no pointer
// cast. The caller keeps offset + sizeof(T) inside the buffer.
template <class T>
T At(const uint8_t* bytes, size_t offset)
{
    T v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
}

// The field width bounds the text, so a field filled to its last byte with no terminator still
// reads whole, as the 16-character serial shows.
std::string TextAt(const uint8_t* bytes, size_t offset, size_t width)
{
    return Text(reinterpret_cast<const char*>(bytes) + offset, width);
}

// Every helper opens the slot anew, so it also sees boards plugged or reset during the test.
// TearDown clears VEXA_SIM_DEVICES so the set described here does not reach later resets.
class LcompL791Board : public LcompFixture {
protected:
    void TearDown() override
    {
        unsetenv("VEXA_SIM_DEVICES");
        LcompFixture::TearDown();
    }

    // The 0xA5 fill marks the bytes the board leaves untouched. EXPECT is used instead of ASSERT
    // because ASSERT cannot return a value. A failed open therefore returns the untouched fill and
    // the test goes on.
    static std::array<uint8_t, PLATA_DESCR_MAX> Descriptor(uint32_t slot)
    {
        std::array<uint8_t, PLATA_DESCR_MAX> raw;
        raw.fill(0xA5);
        OpenDevice d(slot);
        EXPECT_TRUE(d.Ok());
        if (d.Ok()) {
            EXPECT_EQ(d.dev->ReadPlataDescr(raw.data()), 0u);
        }
        return raw;
    }

    // The 0xEE fill keeps a failed GetSlotParam from returning uninitialised memory as a board
    // type.
    static uint32_t BoardType(uint32_t slot)
    {
        OpenDevice d(slot);
        SLOT_PAR sp;
        std::memset(&sp, 0xEE, sizeof sp);
        EXPECT_TRUE(d.Ok());
        if (d.Ok()) {
            EXPECT_EQ(d.dev->GetSlotParam(&sp), 0u);
        }
        return sp.BoardType;
    }
};

TEST_F(LcompL791Board, DefaultSetHasTheModuleAtSlot0AndTheBoardAtSlot1)
{
    EXPECT_EQ(BoardType(0), BOARD_TYPE_E140);
    EXPECT_EQ(BoardType(kSlot), BOARD_TYPE_L791);
    // The default set has exactly these two devices: every slot from 2 upward must be empty.
    for (uint32_t slot = 2; slot < LCOMPSIM_SLOTS; ++slot) ASSERT_EQ(lcompsim_is_plugged(slot), 0) << slot;

    const auto raw = Descriptor(kSlot);
    // The board writes its 128 bytes and nothing beyond.
    for (size_t i = sizeof(PLATA_DESCR_L791); i < raw.size(); ++i) ASSERT_EQ(raw[i], 0xA5) << i;
    // The first two bytes hold the CRC of bytes 2 to 127 (126 bytes), so the check covers the
    // whole 128-byte descriptor.
    EXPECT_EQ(At<uint16_t>(raw.data(), 0), Crc16(raw.data() + 2, 126));
    const std::string serial = TextAt(raw.data(), 2, 16);
    EXPECT_FALSE(serial.empty());
    EXPECT_LE(serial.size(), 16u);
    // Layout as read here: serial at 2 to 17, name at 18 to 33, revision at 34, DSP type at 35 to
    // 39, quartz at 40, DAC-fitted flag at 44, sixteen ADC floats at 46, four DAC floats at 110.
    EXPECT_EQ(TextAt(raw.data(), 18, 16), "L791");
    EXPECT_NE(raw[34], 0);
    EXPECT_FALSE(TextAt(raw.data(), 35, 5).empty());
    EXPECT_NE(At<uint32_t>(raw.data(), 40), 0u);
    EXPECT_EQ(At<uint16_t>(raw.data(), 44), 1u);
    // The first eight ADC floats are per-range offsets (0) and the next eight are per-range scales
    // (1). For example, range 7 has its offset at 74 and its scale at 106.
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(At<float>(raw.data(), 46 + 4 * i), 0.0f) << i;
        EXPECT_EQ(At<float>(raw.data(), 46 + 4 * (8 + i)), 1.0f) << i;
    }
    EXPECT_EQ(At<float>(raw.data(), 110), 0.0f);
    EXPECT_EQ(At<float>(raw.data(), 114), 0.0f);
    EXPECT_EQ(At<float>(raw.data(), 118), 1.0f);
    EXPECT_EQ(At<float>(raw.data(), 122), 1.0f);

    // The control interface gives the same defaults.
    lcompsim_device dev;
    ASSERT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_L791, 9, &dev), LCOMPSIM_OK);
    EXPECT_EQ(dev.slot, 9u);
    // 19 is the L-791's type number, the same number the environment test uses to name the board.
    EXPECT_EQ(dev.board_type, 19u);
    EXPECT_EQ(std::string(dev.serial), serial);
    EXPECT_EQ(std::string(dev.name), "L791");
    EXPECT_EQ(dev.revision, static_cast<char>(raw[34]));
    EXPECT_EQ(dev.quartz, At<uint32_t>(raw.data(), 40));
    EXPECT_EQ(dev.koef_adc[7], 0.0f);
    EXPECT_EQ(dev.koef_adc[15], 1.0f);
}

TEST_F(LcompL791Board, PluggedFieldsLandAtTheirOffsets)
{
    lcompsim_device dev;
    ASSERT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_L791, 5, &dev), LCOMPSIM_OK);
    // The serial field is filled to the end with no terminator.
    std::memcpy(dev.serial, "0123456789ABCDEF", 16);  // fills the field: no terminator
    // Sixteen characters plus a terminator: the name field must hold 17 bytes.
    std::strcpy(dev.name, "BOARD-NAME-16CHR");
    dev.revision = 'A';
    std::strcpy(dev.dsp_type, "ABCDE");
    dev.dac_fitted = 0;
    dev.quartz = 30000000;
    for (int i = 0; i < 16; ++i) dev.koef_adc[i] = 0.25f * static_cast<float>(i + 1);
    for (int i = 0; i < 4; ++i) dev.koef_dac[i] = -1.5f * static_cast<float>(i + 1);
    ASSERT_EQ(lcompsim_plug(&dev), LCOMPSIM_OK);

    const auto raw = Descriptor(5);
    EXPECT_EQ(TextAt(raw.data(), 2, 16), "0123456789ABCDEF");
    EXPECT_EQ(TextAt(raw.data(), 18, 16), "BOARD-NAME-16CHR");
    EXPECT_EQ(raw[34], 'A');
    EXPECT_EQ(TextAt(raw.data(), 35, 5), "ABCDE");
    EXPECT_EQ(At<uint32_t>(raw.data(), 40), 30000000u);
    // dac_fitted = 0 shows as a 16-bit zero at 44.
    EXPECT_EQ(raw[44], 0);
    EXPECT_EQ(raw[45], 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(At<float>(raw.data(), 46 + 4 * i), 0.25f * static_cast<float>(i + 1)) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(At<float>(raw.data(), 110 + 4 * i), -1.5f * static_cast<float>(i + 1)) << i;
    EXPECT_EQ(At<uint16_t>(raw.data(), 0), Crc16(raw.data() + 2, 126));

    // Texts that do not fit their fields are refused.
    lcompsim_device bad;
    ASSERT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_L791, 6, &bad), LCOMPSIM_OK);
    std::memset(bad.serial, 'X', sizeof bad.serial);  // 17 characters, no terminator
    EXPECT_EQ(lcompsim_plug(&bad), LCOMPSIM_EINVAL);
    ASSERT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_L791, 6, &bad), LCOMPSIM_OK);
    // Six characters do not fit the five-byte DSP field at 35 to 39.
    std::strcpy(bad.dsp_type, "ABCDEF");
    EXPECT_EQ(lcompsim_plug(&bad), LCOMPSIM_EINVAL);
    // A refused plug leaves the slot empty.
    EXPECT_EQ(lcompsim_is_plugged(6), 0);
}

TEST_F(LcompL791Board, EnvironmentNamesTheBoardByNameOrNumber)
{
    // Entries are separated by ';' and written as slot:board,key=value. The board is given by name
    // or by type number 19. Slot 0 is not listed and ends up empty, so the variable replaces the
    // default set.
    setenv("VEXA_SIM_DEVICES",
           "1:L791,serial=SER-791-A,rev=A,dac=0,sig3=dc/0/0/1,"
           "koefadc=0/10/0/0/0/0/0/0/1/1.25/1/1/1/1/1/1;"
           "4:19,name=SECOND; 6:L791,koefadc=0/0/0/0/1/1/1/1; 7:L791,dsp=TOOLONG",
           1);
    ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
    EXPECT_EQ(lcompsim_is_plugged(0), 0);
    // Slot 7 is refused for its seven-character DSP type.
    EXPECT_EQ(lcompsim_is_plugged(6), 0);  // eight coefficients are an E14-140's
    EXPECT_EQ(lcompsim_is_plugged(7), 0);
    EXPECT_EQ(BoardType(4), BOARD_TYPE_L791);
    EXPECT_EQ(TextAt(Descriptor(4).data(), 18, 16), "SECOND");

    const auto raw = Descriptor(1);
    EXPECT_EQ(TextAt(raw.data(), 2, 16), "SER-791-A");
    EXPECT_EQ(raw[34], 'A');
    EXPECT_EQ(At<uint16_t>(raw.data(), 44), 0u);
    // Coefficient 1 (range 1 offset) is 10 and coefficient 9 (range 1 scale) is 1.25.
    EXPECT_EQ(At<float>(raw.data(), 46 + 4), 10.0f);
    EXPECT_EQ(At<float>(raw.data(), 46 + 4 * 9), 1.25f);

    // The calibration is applied inversely: 1 V on range 1 (5 V) is ideally 8191 / 5 codes.
    OpenDevice d(1);
    ASSERT_TRUE(d.Ok());
    ASYNC_PAR a = MakeAsync(ASYNC_ADC_SAMPLE);
    // Input 3, whose setting gives it 1 V, is read on range 1 through bits 6 and up.
    a.Chn[0] = 3 | (1u << 6);
    ASSERT_EQ(d.dev->IoAsync(&a.Head), 0u);
    // Worked value: 8191 / 5 = 1638.2, divided by the scale 1.25 gives 1310.56, minus the offset
    // 10 gives 1300.56, which rounds to 1301.
    EXPECT_EQ(a.Data[0], std::lround(8191.0 / 5.0 / 1.25 - 10.0));
}

// SetUp stops the test at once if slot 1 cannot be opened. TearDown closes the device before the
// base fixture tears down.
class LcompL791Adc : public LcompFixture {
protected:
    void SetUp() override
    {
        LcompFixture::SetUp();
        device = std::make_unique<OpenDevice>(kSlot);
        ASSERT_TRUE(device->Ok());
    }

    void TearDown() override
    {
        device.reset();
        LcompFixture::TearDown();
    }

    void Start() { ASSERT_EQ(device->dev2->StartLDeviceEx(ADC_STREAM), 0u); }
    // The counting signal is the one L791CountingCode predicts frame by frame.
    static void Count(uint32_t input) { ASSERT_EQ(lcompsim_set_signal(kSlot, input, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK); }

    std::unique_ptr<OpenDevice> device;
};

TEST_F(LcompL791Adc, RingWordsCarryDataTablePositionAndWordCountInFrameOrder)
{
    Manual();
    Count(5);
    Count(6);
    AdcRequest r;
    r.rate = 400.0;
    // Input 5 at three positions (ranges 0 and 1, and as pair 5): each entry counts on its own.
    // Bits above the low 16 do not reach the board. 150 words: frames straddle the wrap.
    r.channels = {5 | 0xABCD0000u, 6, 5 | (1u << 6), 32 | 5};
    r.pageSize = 50;
    r.pageCount = 3;
    L791AdcStream s;
    // 4 entries with 3 pages of 50 words make a 150-word ring. 150 is not a multiple of 4, so the
    // frame phase shifts on every wrap.
    ASSERT_TRUE(PrepareL791Adc(*device, r, s));
    ASSERT_EQ(s.used, 150u);
    ASSERT_EQ(s.WritePos(), 0u);
    Start();

    uint32_t index = 0;
    uint64_t read = 0;
    uint64_t elapsedUs = 0;
    while (read < 20000) {
        Advance(137);  // 54.8 conversions at 400 kHz: the position follows the clock, not the calls
        elapsedUs += 137;
        // 400 kHz is 0.4 words per microsecond. After the first step 137 * 400 / 1000 = 54 words
        // are written; after the second, 109.
        const uint64_t written = elapsedUs * 400 / 1000;
        ASSERT_EQ(s.WritePos(), written % s.used);
        for (uint32_t w : ReadNewWords(s, index)) {
            const L791Word f = SplitWord(w);
            // All four entries read the same frame index read / 4, including the three that share
            // input 5. The count field is the running word number modulo 256.
            ASSERT_EQ(f.position, read % 4) << "word " << read;
            ASSERT_EQ(f.data, L791CountingCode(read / 4)) << "word " << read;
            ASSERT_EQ(f.count, read & 0xFF) << "word " << read;
            ++read;
        }
        // Each step writes at most 55 words, well under the 150-word ring, so the reader never
        // falls behind and must have read exactly what was written.
        ASSERT_EQ(read, written);
    }
}

TEST_F(LcompL791Adc, AveragedEntriesDeliverOneFlooredMeanPer2ToTheNFrames)
{
    Manual();
    Count(5);
    Count(6);
    const double dc = -1.234;
    ASSERT_EQ(lcompsim_set_signal(kSlot, 3, LCOMPSIM_SIGNAL_DC, 0, 0, dc), LCOMPSIM_OK);
    struct Entry {
        uint32_t word;
        uint32_t exponent;
        bool counting;
    };
    const std::vector<Entry> table = {{5, 0, true}, {Averaged(5, 3), 3, true}, {Averaged(6, 1), 1, true},
                                      {Averaged(3, 2), 2, false}, {Averaged(5 | (2u << 6), 5), 5, true}};
    AdcRequest r;
    r.rate = 400.0;
    r.channels.clear();
    for (const Entry& e : table) r.channels.push_back(e.word);
    r.pageSize = 2048;
    r.pageCount = 16;
    L791AdcStream s;
    ASSERT_TRUE(PrepareL791Adc(*device, r, s));
    Start();
    // 9003 frames: the counting entries run past 8191 into negative codes, and no exponent
    // divides the frame count.
    const uint64_t frames = 9003;
    // Five conversions per frame at 2.5 us each: 9003 * 5 * 10 = 450150, plus 3, divided by 4
    // gives 112538 us, which is 45015 conversions, exactly 9003 frames.
    Advance((frames * table.size() * 10 + 3) / 4);  // 2.5 us per conversion, rounded up

    // Range 0 spans 10 V over 8191 codes: -1.234 * 819.1 = -1010.77, which rounds to -1011.
    const int32_t dcCode = static_cast<int32_t>(std::lround(dc * 8191 / 10.0));
    std::vector<std::pair<uint32_t, int32_t>> expected;
    for (uint64_t f = 0; f < frames; ++f) {
        for (uint32_t p = 0; p < table.size(); ++p) {
            const uint64_t group = uint64_t{1} << table[p].exponent;
            // An entry with exponent n reports only after every 2^n-th frame. With n = 3 it
            // reports after frames 7, 15 and so on.
            if ((f + 1) % group != 0) continue;
            int64_t sum = 0;
            for (uint64_t k = f + 1 - group; k <= f; ++k) sum += table[p].counting ? L791CountingCode(k) : dcCode;
            // floor rather than truncation matters for negative sums: a mean of -1.5 must give -2,
            // not -1.
            const auto mean = static_cast<int32_t>(std::floor(static_cast<double>(sum) / static_cast<double>(group)));
            expected.emplace_back(p, mean);
        }
    }
    // The expected count is 9003 + 1125 + 4501 + 2250 + 281 = 17160 words, inside the 32768-word
    // ring, so WritePos equals the word count and no word is overwritten.
    ASSERT_EQ(s.WritePos(), expected.size());
    std::map<uint32_t, uint64_t> perEntry;
    for (size_t i = 0; i < expected.size(); ++i) {
        const L791Word w = SplitWord(s.data[i]);
        ASSERT_EQ(w.position, expected[i].first) << "word " << i;
        ASSERT_EQ(w.data, expected[i].second) << "word " << i;
        ASSERT_EQ(w.count, i & 0xFF) << "word " << i;
        ++perEntry[w.position];
    }
    // The trailing frames that do not complete a group are never reported. For example, 9003 >> 3
    // = 1125 uses only 9000 frames.
    for (uint32_t p = 0; p < table.size(); ++p) EXPECT_EQ(perEntry[p], frames >> table[p].exponent) << p;
}

TEST_F(LcompL791Adc, DigitalInputEntryDeliversTheWordTheInputsRead)
{
    Manual();
    Count(5);
    // Input 16 carries 3 V, yet the plain word 16 still reads 0: the zero-calibration entry
    // ignores the signal on its input.
    ASSERT_EQ(lcompsim_set_signal(kSlot, 24, LCOMPSIM_SIGNAL_DC, 0, 0, 1.0), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_signal(kSlot, 16, LCOMPSIM_SIGNAL_DC, 0, 0, 3.0), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_dio_inputs(kSlot, 0xA5C3), LCOMPSIM_OK);
    AdcRequest r;
    r.rate = 400.0;
    // A digital-input entry as the setup sends it (averaging exponent 1 kept, low byte 24),
    // input 24 on range 1 (an analog entry), and the zero calibration word.
    r.channels = {5, 536, 24 | (1u << 6), 16, 16 | (1u << 6)};
    r.pageSize = 1024;
    r.pageCount = 1;
    L791AdcStream s;
    ASSERT_TRUE(PrepareL791Adc(*device, r, s));
    Start();

    auto check = [&](uint32_t& index, uint64_t framesBefore, uint64_t frames, uint16_t lines) {
        // Five conversions per frame at 2.5 us each. Only four words per frame plus one every
        // second frame come out, so frames must be even for the count to be exact.
        Advance(frames * 5 * 10 / 4);
        const auto words = ReadNewWords(s, index);
        ASSERT_EQ(words.size(), frames * 4 + frames / 2);
        uint64_t frame = framesBefore;
        for (uint32_t w : words) {
            const L791Word f = SplitWord(w);
            switch (f.position) {
            case 0: ASSERT_EQ(f.data, L791CountingCode(frame)); break;
            // The digital entry keeps exponent 1 and reports the raw lines, not a mean, on the
            // second frame of each pair. frameBefore is even, so that frame is odd.
            case 1: ASSERT_EQ(static_cast<uint16_t>(f.data), lines); ASSERT_EQ(frame % 2, 1u); break;
            // 1 V on range 1 is 8191 / 5 = 1638.2, which rounds to 1638.
            case 2: ASSERT_EQ(f.data, std::lround(8191 / 5.0)); break;
            case 3: ASSERT_EQ(f.data, 0); break;  // grounded
            // 3 V on range 1 is 4914.6, which rounds to 4915. Position 4 is the last entry, so it
            // closes the frame.
            case 4: ASSERT_EQ(f.data, std::lround(3.0 * 8191 / 5.0)); ++frame; break;
            default: FAIL() << f.position;
            }
        }
    };
    uint32_t index = 0;
    check(index, 0, 10, 0xA5C3);

    // Enabled outputs drive the inputs.
    ASYNC_PAR w = MakeAsync(ASYNC_DIO_WRITE);
    w.Data[0] = 0x1234;
    ASSERT_EQ(device->dev->IoAsync(&w.Head), 0u);
    ASYNC_PAR e = MakeAsync(ASYNC_DIO_ENABLE);
    e.Mode = 1;
    ASSERT_EQ(device->dev->IoAsync(&e.Head), 0u);
    check(index, 10, 20, 0x1234);
}

TEST_F(LcompL791Adc, WritePositionRunsThroughTheRingWrapsAndRestartsAtInit)
{
    Manual();
    Count(5);
    AdcRequest r;
    r.rate = 400.0;
    r.channels = {5};
    r.pageSize = 32;
    r.pageCount = 2;
    L791AdcStream s;
    ASSERT_TRUE(PrepareL791Adc(*device, r, s));
    Start();
    uint32_t previous = 0;
    int wraps = 0;
    for (uint64_t step = 1; step <= 40; ++step) {
        Advance(10);  // 4 words
        const uint32_t pos = s.WritePos();
        // 10 us at 400 kHz is 4 words, so after step n the position is 4n modulo the 64-word ring.
        ASSERT_EQ(pos, (4 * step) % 64) << step;
        wraps += pos < previous ? 1 : 0;
        previous = pos;
    }
    // 160 words in all, so the position wraps at word 64 and at word 128.
    EXPECT_EQ(wraps, 2);
    // The ring holds the last 64 words: word k at index k mod 64.
    for (uint32_t i = 0; i < 64; ++i) {
        // The last word written is 159. Indices 0 to 31 hold words 128 to 159, and indices 32 to
        // 63 still hold words 96 to 127.
        const uint64_t k = i < 32 ? 128 + i : 64 + i;
        ASSERT_EQ(SplitWord(s.data[i]).data, L791CountingCode(k)) << i;
    }

    // Stopped, the position stays; a new initialisation brings it back (or to a preset start).
    ASSERT_EQ(device->dev2->StopLDeviceEx(ADC_STREAM), 0u);
    Advance(100);
    // Stopped after 160 words, the position stays at 160 mod 64 = 32.
    EXPECT_EQ(s.WritePos(), 32u);
    // The preset makes the next initialisation start the position at 100 mod 64 = 36 and the count
    // field at 100.
    ASSERT_EQ(lcompsim_preset_adc_count(kSlot, 100), LCOMPSIM_OK);
    ASSERT_EQ(device->dev2->InitStartLDeviceEx(ADC_STREAM), 0u);
    EXPECT_EQ(s.WritePos(), 100u % 64);
    Start();
    Advance(10);
    EXPECT_EQ(s.WritePos(), 104u % 64);
    const L791Word first = SplitWord(s.data[100 % 64]);
    EXPECT_EQ(first.count, 100u);
    EXPECT_EQ(first.data, 0);  // the pattern restarts with the stream
    ASSERT_EQ(device->dev2->StopLDeviceEx(ADC_STREAM), 0u);
    // Without a new preset the following initialisation starts from 0 again.
    ASSERT_EQ(device->dev2->InitStartLDeviceEx(ADC_STREAM), 0u);
    EXPECT_EQ(s.WritePos(), 0u);
}

// Rates in kHz: the requested rate and the one the board settles to.
struct L791RateCase {
    double requested;
    double settled;
};

class LcompL791AdcRate : public LcompL791Adc, public ::testing::WithParamInterface<L791RateCase> {};

TEST_P(LcompL791AdcRate, RateSnapsToTheClockAndPeriodIsWrittenBack)
{
    const L791RateCase& rc = GetParam();
    AdcRequest r;
    r.rate = rc.requested;
    ADC_PAR_1 p = MakeAdcPar(r);
    // HeaderAux must be 1; the rejection cases refuse 0.
    p.Head.HeaderAux = 1;
    ASSERT_EQ(device->dev->FillDAQparameters(&p.Head), 0u);
    EXPECT_NEAR(Load(p.Rate), rc.settled, 1e-9);
    EXPECT_NEAR(Load(p.Period), 1.0 / rc.settled, 1e-12);
    // The settled rate is 20000 kHz divided by a whole divider. For example, 300 kHz becomes 20000
    // / 67 = 298.5 kHz.
    const double divider = 20000.0 / Load(p.Rate);
    EXPECT_NEAR(divider, std::round(divider), 1e-6);

    ADC_PAR_1 received{};
    // Record 0 is the record as received, with the request untouched. Record 1 is the record after
    // adjustment.
    ASSERT_EQ(lcompsim_last_adc_par(kSlot, 0, &received, sizeof received), LCOMPSIM_OK);
    EXPECT_EQ(Load(received.Rate), rc.requested);
    EXPECT_EQ(received.Head.HeaderAux, 1u);
    ADC_PAR_1 adjusted{};
    ASSERT_EQ(lcompsim_last_adc_par(kSlot, 1, &adjusted, sizeof adjusted), LCOMPSIM_OK);
    EXPECT_EQ(Load(adjusted.Rate), Load(p.Rate));
}

// The top rate is 400 (divider 50) and the floor is 0.01. For 33.3 kHz, 20000 / 33.3 = 600.6, so
// the divider is 601.
INSTANTIATE_TEST_SUITE_P(Rates, LcompL791AdcRate,
                         ::testing::Values(L791RateCase{400.0, 400.0}, L791RateCase{450.0, 400.0},
                                           L791RateCase{1e9, 400.0}, L791RateCase{300.0, 20000.0 / 67},
                                           L791RateCase{125.0, 125.0}, L791RateCase{33.3, 20000.0 / 601},
                                           L791RateCase{0.001, 0.01}));

TEST_F(LcompL791Adc, WordsComeAtTheSettledRate)
{
    Manual();
    AdcRequest r;
    r.rate = 300.0;  // 20000 / 67 kHz
    r.channels = {0, 1};
    r.pageSize = 2048;
    r.pageCount = 2;
    L791AdcStream s;
    ASSERT_TRUE(PrepareL791Adc(*device, r, s));
    Start();
    Advance(6700);
    // 6700 us at 20000 / 67 kHz gives 6700 * 20000 / 67 / 1000 = 2000 words, inside the 4096-word
    // ring.
    EXPECT_EQ(s.WritePos(), 2000u);
}

struct L791BadParCase {
    const char* what;
    void (*spoil)(ADC_PAR_1&);
};

class LcompL791AdcRejects : public LcompL791Adc, public ::testing::WithParamInterface<L791BadParCase> {};

TEST_P(LcompL791AdcRejects, RecordsOutsideTheBoardAreRefused)
{
    AdcRequest r;
    r.pageSize = 2048;
    r.pageCount = 2;
    ADC_PAR_1 p = MakeAdcPar(r);
    p.Head.HeaderAux = 1;
    GetParam().spoil(p);
    // FillDAQparameters writes back into the record, so the spoilt copy is restored before it is
    // offered to SetParametersStream.
    const ADC_PAR_1 spoilt = p;
    EXPECT_NE(device->dev->FillDAQparameters(&p.Head), 0u) << GetParam().what;
    uint32_t size = 1u << 16;
    ASSERT_EQ(device->dev->RequestBufferStream(&size, ADC_STREAM), 0u);
    p = spoilt;
    uint32_t used = 0;
    void* data = nullptr;
    void* sync = nullptr;
    EXPECT_NE(device->dev->SetParametersStream(&p.Head, &used, &data, &sync, ADC_STREAM), 0u) << GetParam().what;
    // After the record is refused, the stream cannot be started.
    EXPECT_NE(device->dev2->InitStartLDeviceEx(ADC_STREAM), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Records, LcompL791AdcRejects,
    ::testing::Values(L791BadParCase{"page of 2049", [](ADC_PAR_1& p) { p.Head.PageSize = 2049; }},
                      L791BadParCase{"page size 0", [](ADC_PAR_1& p) { p.Head.PageSize = 0; }},
                      L791BadParCase{"page count 0", [](ADC_PAR_1& p) { p.Head.PageCount = 0; }},
                      L791BadParCase{"huge ring", [](ADC_PAR_1& p) { p.Head.PageCount = 4096; }},
                      L791BadParCase{"HeaderAux 0", [](ADC_PAR_1& p) { p.Head.HeaderAux = 0; }},
                      L791BadParCase{"start code 1", [](ADC_PAR_1& p) { p.SyncType = 1; }},
                      L791BadParCase{"start code 4", [](ADC_PAR_1& p) { p.SyncType = 4; }},
                      L791BadParCase{"external clock", [](ADC_PAR_1& p) { p.SyncType = 0x40; }},
                      L791BadParCase{"TTL start with clock out", [](ADC_PAR_1& p) { p.SyncType = 0x82; }},
                      L791BadParCase{"rate 0", [](ADC_PAR_1& p) { p.Rate = 0.0; }},
                      L791BadParCase{"negative rate", [](ADC_PAR_1& p) { p.Rate = -10.0; }},
                      L791BadParCase{"NaN rate", [](ADC_PAR_1& p) { p.Rate = std::numeric_limits<double>::quiet_NaN(); }},
                      L791BadParCase{"no channel", [](ADC_PAR_1& p) { p.ChannelCount = 0; }},
                      L791BadParCase{"129 channels", [](ADC_PAR_1& p) { p.ChannelCount = 129; }},
                      L791BadParCase{"not an ADC record", [](ADC_PAR_1& p) { p.Head.ParamKind = 3; }}),
    [](const ::testing::TestParamInfo<L791BadParCase>& info) {
        std::string name;
        // Test names allow only letters, digits and '_', so "page of 2049" becomes page_of_2049.
        // The cast keeps isalnum away from negative char values.
        for (const char* c = info.param.what; *c != '\0'; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST_F(LcompL791Adc, PagesOf2048AreTheLargestAccepted)
{
    AdcRequest r;
    r.pageSize = 2048;
    r.pageCount = 3;
    L791AdcStream s;
    ASSERT_TRUE(PrepareL791Adc(*device, r, s));
    // 2048 words by 3 pages.
    EXPECT_EQ(s.used, 6144u);
}

TEST_F(LcompL791Adc, TtlStartWaitsForAPulseAfterTheStart)
{
    Manual();
    AdcRequest r;
    r.syncType = 2;
    r.rate = 400.0;
    r.pageSize = 1024;
    r.pageCount = 1;
    L791AdcStream s;
    ASSERT_TRUE(PrepareL791Adc(*device, r, s));
    // A pulse before Start is dropped, so the stream still waits after it.
    ASSERT_EQ(lcompsim_fire_ttl(kSlot), LCOMPSIM_OK);  // before the start: ignored
    Start();
    Advance(1000);
    EXPECT_EQ(s.WritePos(), 0u);
    EXPECT_EQ(lcompsim_stream_state(kSlot, ADC_STREAM), LCOMPSIM_STREAM_WAITING);
    ASSERT_EQ(lcompsim_fire_ttl(kSlot), LCOMPSIM_OK);
    // Advance(0) lets the pending pulse take effect without any time passing.
    Advance(0);
    EXPECT_EQ(lcompsim_stream_state(kSlot, ADC_STREAM), LCOMPSIM_STREAM_RUNNING);
    Advance(1000);
    // 1000 us at 400 kHz: counting starts from the pulse.
    EXPECT_EQ(s.WritePos(), 400u);
}

TEST_F(LcompL791Adc, TtlFrameSyncConvertsOneFramePerPulse)
{
    Manual();
    Count(5);
    Count(6);
    AdcRequest r;
    r.syncType = 3;
    r.rate = 400.0;
    r.channels = {5, Averaged(6, 1)};
    r.pageSize = 64;
    r.pageCount = 1;
    L791AdcStream s;
    ASSERT_TRUE(PrepareL791Adc(*device, r, s));
    Start();
    Advance(1000);
    EXPECT_EQ(s.WritePos(), 0u);
    EXPECT_EQ(lcompsim_stream_state(kSlot, ADC_STREAM), LCOMPSIM_STREAM_WAITING);
    ASSERT_EQ(lcompsim_fire_ttl(kSlot), LCOMPSIM_OK);
    Advance(1000);
    // Each pulse converts one frame and no more, however much time passes. Frame 0 yields only
    // entry 0's word.
    EXPECT_EQ(s.WritePos(), 1u);  // the averaged entry waits for its second frame
    ASSERT_EQ(lcompsim_fire_ttl(kSlot), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_fire_ttl(kSlot), LCOMPSIM_OK);
    Advance(1000);
    ASSERT_EQ(s.WritePos(), 4u);
    // Frame 1 gives entry 0's code 1, then the mean of codes 0 and 1 for entry 1. Frame 2 gives
    // only entry 0's code 2.
    const std::pair<uint32_t, int32_t> words[4] = {{0, 0}, {0, 1}, {1, 0}, {0, 2}};  // mean of 0 and 1 floors to 0
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(SplitWord(s.data[i]).position, words[i].first) << i;
        EXPECT_EQ(SplitWord(s.data[i]).data, words[i].second) << i;
    }
}

TEST_F(LcompL791Adc, RealTimeStreamDeliversAnUnbrokenCountingPattern)
{
    // Without Manual the stream runs on real time.
    Count(5);
    AdcRequest r;
    r.rate = 100.0;
    r.channels = {5, Averaged(5, 2)};
    r.pageSize = 2000;
    r.pageCount = 32;
    L791AdcStream s;
    ASSERT_TRUE(PrepareL791Adc(*device, r, s));
    Start();
    uint32_t index = 0;
    uint64_t read = 0;
    uint64_t frame = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // 5000 words are about 4000 frames at 100 kHz. That is under 8191, and the 64000-word ring is
    // far larger than what is written between polls.
    while (read < 5000 && std::chrono::steady_clock::now() < deadline) {
        for (uint32_t w : ReadNewWords(s, index)) {
            const L791Word f = SplitWord(w);
            ASSERT_EQ(f.count, read & 0xFF) << read;
            if (f.position == 0) {
                ASSERT_EQ(f.data, L791CountingCode(frame)) << read;
                ++frame;
            } else {
                ASSERT_EQ(frame % 4, 0u) << read;
                // frame was already advanced by entry 0 of the same frame, so the group is codes
                // frame - 4 to frame - 1. Their mean k + 1.5 floors to k + 1.
                ASSERT_EQ(f.data, L791CountingCode(frame - 4) + 1) << read;  // mean of k .. k + 3 floored
            }
            ++read;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(read, 5000u);
}

}  // namespace
