// Device objects of the simulated driver library: identity, descriptor, references, plugging,
// injected failures and the configured device set.
#include "LcompTestSupport.h"

#include <array>
#include <cstdlib>
#include <functional>

using namespace lcomptest;

namespace {

class LcompDevice : public LcompFixture {};

// The default module in slot 0 must answer with an E140 slot record and an E140 descriptor whose
// calibration coefficients are the identity.
TEST_F(LcompDevice, DefaultModuleAnswersWithItsSlotRecordAndDescriptor)
{
    OpenDevice d(0);
    ASSERT_TRUE(d.Ok());
    EXPECT_NE(d.handle, INVALID_LDEV_HANDLE);

    SLOT_PAR slot;
    // The 0xEE fill means the E140 board type checked below can only come from GetSlotParam
    // writing the record.
    std::memset(&slot, 0xEE, sizeof slot);
    EXPECT_EQ(d.dev->GetSlotParam(&slot), 0u);
    EXPECT_EQ(slot.BoardType, BOARD_TYPE_E140);

    // The device list reads into 256 bytes; the module writes its 128 only.
    std::array<uint8_t, PLATA_DESCR_MAX> buffer;
    // The 0xA5 fill marks untouched bytes; the loop from sizeof(PLATA_DESCR_E140) to the end
    // requires each later byte to still hold it after the read.
    buffer.fill(0xA5);
    ASSERT_EQ(d.dev->ReadPlataDescr(buffer.data()), 0u);
    for (size_t i = sizeof(PLATA_DESCR_E140); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << i;

    PLATA_DESCR_E140 descr;
    // Copying into a typed object lets the fields be read without depending on the byte array's
    // alignment.
    std::memcpy(&descr, buffer.data(), sizeof descr);
    EXPECT_EQ(Text(descr.SerNum, sizeof descr.SerNum), "1D356895");
    EXPECT_EQ(Text(descr.BrdName, sizeof descr.BrdName), "E140");
    EXPECT_EQ(descr.Rev, 'B');
    EXPECT_FALSE(Text(descr.DspType, sizeof descr.DspType).empty());
    EXPECT_NE(descr.IsDacPresent, 0);
    EXPECT_NE(Load(descr.Quartz), 0u);
    // Entries 0..3 must be 0 and entries 4..7 must be 1; with the calibration form checked at the
    // end of this file, (code + 0) * 1 leaves every code unchanged.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(descr.KoefADC[i], 0.0f);
        EXPECT_EQ(descr.KoefADC[4 + i], 1.0f);
    }
    // The DAC coefficients follow the same zero-then-one pattern, two entries each.
    EXPECT_EQ(descr.KoefDAC[0], 0.0f);
    EXPECT_EQ(descr.KoefDAC[1], 0.0f);
    EXPECT_EQ(descr.KoefDAC[2], 1.0f);
    EXPECT_EQ(descr.KoefDAC[3], 1.0f);
}

// Slot 0 holds the default module; these values cover empty slots below 128, slot 128 and beyond,
// and the largest uint32.
TEST_F(LcompDevice, EmptyAndInvalidSlotsGiveNoObject)
{
    for (uint32_t slot : {2u, 5u, 127u, 128u, 1000u, 0xFFFFFFFFu}) EXPECT_EQ(CreateInstance(slot), nullptr) << slot;
}

TEST_F(LcompDevice, QueryInterfaceGivesBothInterfacesAndRefusesOthers)
{
    LUnknown* unknown = CreateInstance(0);
    ASSERT_NE(unknown, nullptr);
    // A non-null preset lets the check below show that a refused query clears the out pointer.
    void* ref = reinterpret_cast<void*>(0x1);
    constexpr LGUID other = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_LT(unknown->QueryInterface(other, &ref), 0);
    EXPECT_EQ(ref, nullptr);
    // A null out pointer is refused with a negative result even for a known interface.
    EXPECT_LT(unknown->QueryInterface(IID_ILDEV, nullptr), 0);

    ASSERT_GE(unknown->QueryInterface(IID_ILDEV, &ref), 0);
    auto* dev = static_cast<IDaqLDevice*>(ref);
    void* ref2 = nullptr;
    ASSERT_GE(dev->QueryInterface(IID_ILDEV2, &ref2), 0);
    auto* dev2 = static_cast<IDaqLDevice2*>(ref2);
    ASSERT_NE(dev2, nullptr);
    // Both interfaces lead back to the same object.
    void* back = nullptr;
    ASSERT_GE(dev2->QueryInterface(IID_ILDEV, &back), 0);
    // Querying IID_ILDEV through the second interface must give the very pointer obtained first.
    EXPECT_EQ(back, static_cast<void*>(dev));
    // Four references are held (the factory's plus three successful queries), so four releases are
    // needed before live_references reaches 0.
    static_cast<IDaqLDevice*>(back)->Release();
    dev2->Release();
    dev->Release();
    unknown->Release();
    EXPECT_EQ(Counters(0).live_references, 0u);
}

TEST_F(LcompDevice, EntriesTheComponentsDoNotUseAnswerNotSupported)
{
    OpenDevice d(0);
    ASSERT_TRUE(d.Ok());
    uint8_t b = 0;
    uint16_t w = 0;
    uint32_t dw = 0;
    // Each of these entries must return nonzero, whatever its arguments.
    EXPECT_NE(d.dev->inbyte(0, &b, 1, 0), 0u);
    EXPECT_NE(d.dev->outword(0, &w, 1, 0), 0u);
    EXPECT_NE(d.dev->GetWord_DM(0, &w), 0u);
    EXPECT_NE(d.dev->PutArray_PM(0, 1, &dw), 0u);
    EXPECT_NE(d.dev->SendCommand(1), 0u);
    EXPECT_NE(d.dev->PlataTest(), 0u);
    EXPECT_NE(d.dev->InitStartLDevice(), 0u);
    EXPECT_NE(d.dev->StartLDevice(), 0u);
    EXPECT_NE(d.dev->StopLDevice(), 0u);
    EXPECT_NE(d.dev->LoadBios("e140"), 0u);
    EXPECT_NE(d.dev->WritePlataDescr(&dw, 1), 0u);
    EXPECT_NE(d.dev->ReadFlashWord(0, &w), 0u);
    EXPECT_NE(d.dev->EnableCorrection(1), 0u);
    EXPECT_NE(d.dev->GetParameter(0, &dw), 0u);
    EXPECT_NE(d.dev->SetLDeviceEvent(nullptr, 1), 0u);
    // Stream numbers other than 1 and 2.
    uint32_t size = 1024;
    EXPECT_NE(d.dev->RequestBufferStream(&size, 3), 0u);
    // Stream numbers 0 and 7 are refused by the Ex entries as well.
    EXPECT_NE(d.dev2->StartLDeviceEx(0), 0u);
    EXPECT_NE(d.dev2->InitStartLDeviceEx(7), 0u);
}

TEST_F(LcompDevice, DeviceEntriesNeedAnOpenDevice)
{
    // Without OpenLDevice, descriptor and slot reads and even CloseLDevice fail; after a close
    // they fail again.
    LUnknown* unknown = CreateInstance(0);
    ASSERT_NE(unknown, nullptr);
    void* ref = nullptr;
    ASSERT_GE(unknown->QueryInterface(IID_ILDEV, &ref), 0);
    // Releasing the factory reference early is fine: dev still holds one, and its release below is
    // the last.
    unknown->Release();
    auto* dev = static_cast<IDaqLDevice*>(ref);
    std::array<uint8_t, 256> buffer{};
    SLOT_PAR slot{};
    EXPECT_NE(dev->ReadPlataDescr(buffer.data()), 0u);
    EXPECT_NE(dev->GetSlotParam(&slot), 0u);
    EXPECT_NE(dev->CloseLDevice(), 0u);
    ASSERT_NE(dev->OpenLDevice(), INVALID_LDEV_HANDLE);
    EXPECT_EQ(dev->ReadPlataDescr(buffer.data()), 0u);
    EXPECT_EQ(dev->CloseLDevice(), 0u);
    EXPECT_NE(dev->ReadPlataDescr(buffer.data()), 0u);
    dev->Release();
}

TEST_F(LcompDevice, ReferencesAreCountedAndTheObjectIsFreedAtTheLastRelease)
{
    // Counters are zeroed so the totals below count only this test's object.
    lcompsim_reset_counters();
    {
        OpenDevice d(0);
        ASSERT_TRUE(d.Ok());
        const lcompsim_counters open = Counters(0);
        EXPECT_EQ(open.objects_created, 1u);
        EXPECT_EQ(open.objects_freed, 0u);
        EXPECT_EQ(open.live_references, 2u);  // IDaqLDevice and IDaqLDevice2
        EXPECT_EQ(open.opens, 1u);
        // AddRef and Release return the new count: 2 live references, then 3, then back to 2.
        EXPECT_EQ(d.dev->AddRef(), 3u);
        EXPECT_EQ(d.dev->Release(), 2u);
    }
    // After the scope, the counters show that OpenDevice closed the device once and released both
    // of its references.
    const lcompsim_counters c = Counters(0);
    EXPECT_EQ(c.objects_created, 1u);
    EXPECT_EQ(c.objects_freed, 1u);
    EXPECT_EQ(c.live_references, 0u);
    EXPECT_EQ(c.opens, 1u);
    EXPECT_EQ(c.closes, 1u);
    // One reference from the factory, one per successful query and AddRef, each released once.
    EXPECT_EQ(c.objects_created + c.add_refs, c.releases);
    // Worked count: two successful queries plus the explicit AddRef give 3, and created 1 +
    // add_refs 3 = releases 4.
    EXPECT_EQ(c.add_refs, 3u);
}

TEST_F(LcompDevice, SeveralClientsShareASlotWithoutDisturbingEachOther)
{
    Manual();
    OpenDevice holder(0);
    ASSERT_TRUE(holder.Ok());
    AdcStream s;
    ASSERT_TRUE(PrepareAdc(holder, AdcRequest{}, s));
    ASSERT_EQ(holder.dev2->StartLDeviceEx(ADC_STREAM), 0u);
    // One code per 5 us: 20 codes after 100 us of manual time, so 40 after 200 us shows the probe
    // neither paused nor reset the stream.
    Advance(100);
    EXPECT_EQ(s.Count(), 20u);

    // A device-list probe: open, read, close, release, while the stream runs.
    {
        OpenDevice probe(0);
        ASSERT_TRUE(probe.Ok());
        SLOT_PAR slot{};
        std::array<uint8_t, 256> buffer{};
        EXPECT_EQ(probe.dev->GetSlotParam(&slot), 0u);
        EXPECT_EQ(probe.dev->ReadPlataDescr(buffer.data()), 0u);
    }
    Advance(100);
    EXPECT_EQ(s.Count(), 40u);
    EXPECT_EQ(lcompsim_stream_state(0, ADC_STREAM), LCOMPSIM_STREAM_RUNNING);
}

TEST_F(LcompDevice, UnpluggingFailsHeldObjectsKeepsTheirMemoryAndReplugWorks)
{
    Manual();
    OpenDevice d(0);
    ASSERT_TRUE(d.Ok());
    // A counting signal on channel 5 makes each stored code equal CountingCode(i), checked after
    // the unplug.
    ASSERT_EQ(lcompsim_set_signal(0, 5, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
    AdcRequest r;
    r.channels = {5};
    AdcStream s;
    ASSERT_TRUE(PrepareAdc(d, r, s));
    ASSERT_EQ(d.dev2->StartLDeviceEx(ADC_STREAM), 0u);
    Advance(100);
    ASSERT_EQ(s.Count(), 20u);

    ASSERT_EQ(lcompsim_unplug(0), LCOMPSIM_OK);
    EXPECT_EQ(lcompsim_is_plugged(0), 0);
    // A second unplug of an empty slot reports ENODEV.
    EXPECT_EQ(lcompsim_unplug(0), LCOMPSIM_ENODEV);
    std::array<uint8_t, 256> buffer{};
    EXPECT_NE(d.dev->ReadPlataDescr(buffer.data()), 0u);
    EXPECT_NE(d.dev2->StartLDeviceEx(ADC_STREAM), 0u);
    EXPECT_NE(d.dev2->InitStartLDeviceEx(ADC_STREAM), 0u);
    // While unplugged, the factory gives no new object for the slot.
    EXPECT_EQ(CreateInstance(0), nullptr);

    // The stream stopped; what it wrote is still readable by the client holding the object.
    Advance(1000);
    EXPECT_EQ(s.Count(), 20u);
    for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(s.data[i], CountingCode(i));

    // A new open on the held object fails too.
    EXPECT_EQ(d.dev->CloseLDevice(), 0u);
    EXPECT_EQ(d.dev->OpenLDevice(), INVALID_LDEV_HANDLE);
    d.Close();
    const lcompsim_counters c = Counters(0);
    // Every object created has been freed once the held one is closed and released.
    EXPECT_EQ(c.objects_created, c.objects_freed);
    EXPECT_EQ(c.live_references, 0u);

    lcompsim_device dev;
    ASSERT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_E140, 0, &dev), LCOMPSIM_OK);
    std::strcpy(dev.serial, "123456789");  // fills the field, no terminator
    ASSERT_EQ(lcompsim_plug(&dev), LCOMPSIM_OK);
    // Plugging into an occupied slot is refused with EBUSY.
    EXPECT_EQ(lcompsim_plug(&dev), LCOMPSIM_EBUSY);
    OpenDevice again(0);
    ASSERT_TRUE(again.Ok());
    std::array<uint8_t, 256> raw;
    raw.fill(0xFF);
    ASSERT_EQ(again.dev->ReadPlataDescr(raw.data()), 0u);
    PLATA_DESCR_E140 descr;
    std::memcpy(&descr, raw.data(), sizeof descr);
    // Text is given the field size, so nine characters read back whole without a terminator; ten
    // are refused in the next test.
    EXPECT_EQ(Text(descr.SerNum, sizeof descr.SerNum), "123456789");
    EXPECT_EQ(descr.BrdName[0], 'E');
}

TEST_F(LcompDevice, PlugRefusesWhatTheDescriptorCannotHold)
{
    lcompsim_device dev;
    ASSERT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_E140, 3, &dev), LCOMPSIM_OK);
    // Ten characters exceed the serial field, so plug refuses it with EINVAL.
    std::strcpy(dev.serial, "1234567890");
    EXPECT_EQ(lcompsim_plug(&dev), LCOMPSIM_EINVAL);
    ASSERT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_E140, 3, &dev), LCOMPSIM_OK);
    dev.board_type = 8;
    EXPECT_EQ(lcompsim_plug(&dev), LCOMPSIM_EINVAL);
    dev.board_type = LCOMPSIM_BOARD_E140;
    dev.slot = 128;
    EXPECT_EQ(lcompsim_plug(&dev), LCOMPSIM_EINVAL);
    EXPECT_EQ(lcompsim_plug(nullptr), LCOMPSIM_EINVAL);
    EXPECT_EQ(lcompsim_default_device(8, 3, &dev), LCOMPSIM_EINVAL);
    // Slot 3 stays empty, since every plug attempt above was refused.
    EXPECT_EQ(lcompsim_is_plugged(3), 0);
}

// One injected failure: the operation fails once, then works again.
struct FailureCase {
    // The same name arms the failure through lcompsim_fail_next and names the test instance.
    const char* operation;
    std::function<bool(OpenDevice&)> call;  // true when the call succeeded
};

class LcompInjectedFailure : public LcompFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LcompInjectedFailure, FailsExactlyOnce)
{
    const FailureCase& fc = GetParam();
    OpenDevice d(0);
    ASSERT_TRUE(d.Ok());
    // Slot -1 and stream -1 leave the failure unscoped; the next two calls succeed, so only one
    // failure was armed.
    ASSERT_EQ(lcompsim_fail_next(fc.operation, -1, -1), LCOMPSIM_OK);
    EXPECT_FALSE(fc.call(d)) << fc.operation;
    EXPECT_TRUE(fc.call(d)) << fc.operation;
    EXPECT_TRUE(fc.call(d)) << fc.operation;
}

// Succeeds only if PrepareAdc readies a default ADC stream on the device; the local stream object
// ends with the call.
bool AdcReady(OpenDevice& d)
{
    AdcStream s;
    return PrepareAdc(d, AdcRequest{}, s);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, LcompInjectedFailure,
    ::testing::Values(
        FailureCase{"CreateInstance",
                    [](OpenDevice&) {
                        LUnknown* u = CreateInstance(0);
                        // Each case runs three times, so every successful create or query releases
                        // its reference to keep the counts balanced.
                        if (u != nullptr) u->Release();
                        return u != nullptr;
                    }},
        FailureCase{"QueryInterface",
                    [](OpenDevice& d) {
                        void* ref = nullptr;
                        const bool ok = d.dev->QueryInterface(IID_ILDEV2, &ref) >= 0 && ref != nullptr;
                        if (ok) static_cast<IDaqLDevice2*>(ref)->Release();
                        return ok;
                    }},
        FailureCase{"OpenLDevice", [](OpenDevice& d) { return d.dev->OpenLDevice() != INVALID_LDEV_HANDLE; }},
        FailureCase{"GetSlotParam",
                    [](OpenDevice& d) {
                        SLOT_PAR s{};
                        // The board type is checked as well, so a call returning 0 without filling
                        // the record counts as a failure.
                        return d.dev->GetSlotParam(&s) == 0 && s.BoardType == BOARD_TYPE_E140;
                    }},
        FailureCase{"ReadPlataDescr",
                    [](OpenDevice& d) {
                        std::array<uint8_t, 256> b{};
                        return d.dev->ReadPlataDescr(b.data()) == 0;
                    }},
        FailureCase{"RequestBufferStream",
                    [](OpenDevice& d) {
                        uint32_t size = 4096;
                        return d.dev->RequestBufferStream(&size, ADC_STREAM) == 0;
                    }},
        FailureCase{"FillDAQparameters",
                    [](OpenDevice& d) {
                        ADC_PAR_0 p = MakeAdcPar(AdcRequest{});
                        return d.dev->FillDAQparameters(&p.Head) == 0;
                    }},
        FailureCase{"SetParametersStream", AdcReady},
        FailureCase{"InitStartLDeviceEx", AdcReady},
        FailureCase{"StartLDeviceEx",
                    [](OpenDevice& d) { return AdcReady(d) && d.dev2->StartLDeviceEx(ADC_STREAM) == 0; }},
        FailureCase{"StopLDeviceEx", [](OpenDevice& d) { return d.dev2->StopLDeviceEx(DAC_STREAM) == 0; }},
        FailureCase{"IoAsync",
                    [](OpenDevice& d) {
                        ASYNC_PAR a = MakeAsync(ASYNC_DIO_READ);
                        return d.dev->IoAsync(&a.Head) == 0;
                    }},
        FailureCase{"CloseLDevice",
                    [](OpenDevice& d) {
                        const bool closed = d.dev->CloseLDevice() == 0;
                        // Reopening keeps the device open for the next call; the reopen's own
                        // result is not checked.
                        d.dev->OpenLDevice();
                        return closed;
                    }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.operation); });

TEST_F(LcompDevice, InjectedFailuresCanBeScopedToASlotAndAStream)
{
    lcompsim_device other;
    ASSERT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_E140, 4, &other), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_plug(&other), LCOMPSIM_OK);

    ASSERT_EQ(lcompsim_fail_next("OpenLDevice", 4, -1), LCOMPSIM_OK);
    OpenDevice first(0);
    EXPECT_TRUE(first.Ok());  // slot 0 is not concerned
    OpenDevice refused(4);
    EXPECT_FALSE(refused.Ok());
    // The scoped failure was used up by the refused open, so a second open of slot 4 works.
    OpenDevice second(4);
    EXPECT_TRUE(second.Ok());

    // The third argument filters IoAsync by its request mode: DIO reads pass, and only the first
    // DAC write on slot 0 fails.
    ASSERT_EQ(lcompsim_fail_next("IoAsync", 0, ASYNC_DAC_WRITE), LCOMPSIM_OK);
    ASYNC_PAR read = MakeAsync(ASYNC_DIO_READ);
    EXPECT_EQ(first.dev->IoAsync(&read.Head), 0u);
    ASYNC_PAR dac = MakeAsync(ASYNC_DAC_WRITE);
    EXPECT_NE(first.dev->IoAsync(&dac.Head), 0u);
    EXPECT_EQ(first.dev->IoAsync(&dac.Head), 0u);

    // Armed for DAC_STREAM, the failure does not touch the ADC start that follows.
    ASSERT_EQ(lcompsim_fail_next("StartLDeviceEx", -1, DAC_STREAM), LCOMPSIM_OK);
    AdcStream s;
    ASSERT_TRUE(PrepareAdc(first, AdcRequest{}, s));
    EXPECT_EQ(first.dev2->StartLDeviceEx(ADC_STREAM), 0u);

    ASSERT_EQ(lcompsim_fail_next("ReadPlataDescr", -1, -1), LCOMPSIM_OK);
    // Clearing removes the armed ReadPlataDescr failure before it is used.
    lcompsim_clear_failures();
    std::array<uint8_t, 256> b{};
    EXPECT_EQ(first.dev->ReadPlataDescr(b.data()), 0u);

    // Unknown operation names, a null name and slot 128 are all refused when arming.
    EXPECT_EQ(lcompsim_fail_next("NoSuchEntry", -1, -1), LCOMPSIM_EINVAL);
    EXPECT_EQ(lcompsim_fail_next(nullptr, -1, -1), LCOMPSIM_EINVAL);
    EXPECT_EQ(lcompsim_fail_next("IoAsync", 128, -1), LCOMPSIM_EINVAL);
}

class LcompDeviceSet : public LcompFixture {
protected:
    void TearDown() override
    {
        // Unsetting the variable keeps a later reset from reading this test's device set.
        unsetenv("VEXA_SIM_DEVICES");
        LcompFixture::TearDown();
    }
};

TEST_F(LcompDeviceSet, EnvironmentDescribesTheDevicesAndSkipsMalformedEntries)
{
    // Entries are split on ';': "bogus" has no slot, slot 9's serial is too long and slot 11 has
    // an unknown key, so all three are skipped; the later slot 2 entry does not replace the first,
    // and slot 7 gives its board type as a number.
    setenv("VEXA_SIM_DEVICES",
           "2:E140,serial=AB12,rev=A,dac=0,sig3=dc/0/0/2.5; bogus; 7:31,koefadc=10/0/0/0/1.25/1/1/1;"
           "9:E140,serial=TOOLONGSERIAL; 11:E140,colour=red; 2:E140,serial=TWICE",
           1);
    ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
    // Once the variable lists devices, the default module in slot 0 is no longer plugged.
    EXPECT_EQ(lcompsim_is_plugged(0), 0);
    EXPECT_EQ(lcompsim_is_plugged(2), 1);
    EXPECT_EQ(lcompsim_is_plugged(7), 1);
    EXPECT_EQ(lcompsim_is_plugged(9), 0);
    EXPECT_EQ(lcompsim_is_plugged(11), 0);

    OpenDevice d(2);
    ASSERT_TRUE(d.Ok());
    PLATA_DESCR_E140 descr;
    ASSERT_EQ(d.dev->ReadPlataDescr(&descr), 0u);
    EXPECT_EQ(Text(descr.SerNum, sizeof descr.SerNum), "AB12");
    EXPECT_EQ(descr.Rev, 'A');
    EXPECT_EQ(descr.IsDacPresent, 0);
    ASYNC_PAR a = MakeAsync(ASYNC_ADC_SAMPLE);
    a.Chn[0] = 3;
    ASSERT_EQ(d.dev->IoAsync(&a.Head), 0u);
    EXPECT_EQ(a.Data[0], 2000);  // 2.5 V on the 10 V range

    // Calibration of the device is applied inversely: (code + 10) * 1.25 = ideal 800 for 1 V.
    OpenDevice k(7);
    ASSERT_TRUE(k.Ok());
    ASSERT_EQ(lcompsim_set_signal(7, 3, LCOMPSIM_SIGNAL_DC, 0, 0, 1.0), LCOMPSIM_OK);
    a.Chn[0] = 3;
    ASSERT_EQ(k.dev->IoAsync(&a.Head), 0u);
    // Worked: (630 + 10) * 1.25 = 800, the ideal code for 1 V at the 800 codes per volt shown by
    // 2.5 V giving 2000.
    EXPECT_EQ(a.Data[0], 630);
}

TEST_F(LcompDeviceSet, EmptyOrNoneMeansNoDevice)
{
    // An empty value and "none" both leave every slot empty after a reset that reads the variable
    // again.
    for (const char* text : {"", "none"}) {
        setenv("VEXA_SIM_DEVICES", text, 1);
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        for (uint32_t slot = 0; slot < LCOMPSIM_SLOTS; ++slot) ASSERT_EQ(CreateInstance(slot), nullptr) << text;
    }
}

}  // namespace
