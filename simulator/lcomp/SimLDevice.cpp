/*
 * Implements the entries of one client's device object by forwarding them to a shared device model
 * and to this object's own ADC and DAC engines, with the process-wide Simulator as the side
 * channel. Nearly every entry first asks the Simulator whether an injected failure is queued for
 * it, then checks that the model is plugged and this object is open, and only then does the work.
 * Parameter and buffer entries also hand the record as received and as left by the model or engine
 * to the Simulator, so tests can compare the two. The constructor, the reference hooks, open,
 * close and the destructor keep the slot's counters.
 */
#include "SimLDevice.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace lcompsim {

namespace {

// Shared by every object in the process, so two opens anywhere never get the same running number
// until the 24-bit part wraps.
std::atomic<uint32_t> g_handleSeq{0};

/// A client's DAC record as received; the records of the devices differ in length, and only
/// the device's own length may be read.
struct DacRecordCopy {
    // Copies at most sizeof(DAC_PAR_0) bytes; when the device's record is shorter, the remaining
    // bytes stay zero from the array's initialiser.
    DacRecordCopy(const DAQ_PAR& par, size_t length) : size(std::min(length, sizeof(DAC_PAR_0)))
    {
        std::memcpy(bytes.data(), &par, size);
    }
    std::array<uint8_t, sizeof(DAC_PAR_0)> bytes{};
    size_t size;
};

}  // namespace

SimLDevice::SimLDevice(std::shared_ptr<DeviceModel> model, Simulator& sim)
    : model_(std::move(model)),
      sim_(sim),
      slot_(model_->Slot()),
      adc_(std::make_shared<AdcEngine>(model_)),
      dac_(std::make_shared<DacEngine>(model_))
{
    // Both engines are attached to the model before any entry can run.
    model_->Attach(adc_);
    model_->Attach(dac_);
    auto& c = sim_.Counters(slot_);
    c.created.fetch_add(1);
    // The object starts with one live reference, the one handed out on creation.
    c.liveRefs.fetch_add(1);
}

SimLDevice::~SimLDevice()
{
    // Both producers are stopped before the slot counts the object as freed.
    adc_->Halt();
    dac_->Halt();
    sim_.Counters(slot_).freed.fetch_add(1);
}

// Only an injected failure can refuse the query; plugged and open state are not checked here.
bool SimLDevice::QueryAllowed() { return !sim_.TakeFailure(Op::QueryInterface, slot_, -1); }

void SimLDevice::ReferenceAdded()
{
    auto& c = sim_.Counters(slot_);
    c.addRefs.fetch_add(1);
    c.liveRefs.fetch_add(1);
}

void SimLDevice::ReferenceReleased()
{
    auto& c = sim_.Counters(slot_);
    c.releases.fetch_add(1);
    c.liveRefs.fetch_sub(1);
}

bool SimLDevice::IsOpen()
{
    std::lock_guard lock(m_);
    return open_;
}

bool SimLDevice::Ready(Op op, int64_t stream)
{
    // The failure is consumed first, so a queued failure is used up even by a call that would have
    // been refused anyway.
    if (sim_.TakeFailure(op, slot_, stream)) return false;
    return model_->Plugged() && IsOpen();
}

uint32_t SimLDevice::GetSlotParam(SLOT_PAR* slPar)
{
    if (slPar == nullptr || !Ready(Op::GetSlotParam, -1)) return kRefused;
    std::memset(slPar, 0, sizeof *slPar);
    slPar->BoardType = model_->BoardType();
    return 0;
}

LDEV_HANDLE SimLDevice::OpenLDevice()
{
    if (sim_.TakeFailure(Op::OpenLDevice, slot_, -1) || !model_->Plugged()) return INVALID_LDEV_HANDLE;
    std::lock_guard lock(m_);
    if (!open_) {
        // Slot in the high bits, a running number below: never all bits set.
        handle_ = (LDEV_HANDLE{slot_} + 1) << 24 | (g_handleSeq.fetch_add(1) & 0xFFFFFF);
        open_ = true;
    }
    // Counted on every success, also when the object was already open and the same handle is
    // returned again.
    sim_.Counters(slot_).opens.fetch_add(1);
    return handle_;
}

uint32_t SimLDevice::CloseLDevice()
{
    if (sim_.TakeFailure(Op::CloseLDevice, slot_, -1)) return kRefused;
    {
        std::lock_guard lock(m_);
        // A second close is refused and is not counted.
        if (!open_) return kRefused;
        open_ = false;
        handle_ = INVALID_LDEV_HANDLE;
    }
    // Streams stop; the memory they handed out stays valid until the object is freed.
    adc_->Stop();
    dac_->Stop();
    sim_.Counters(slot_).closes.fetch_add(1);
    return 0;
}

uint32_t SimLDevice::RequestBufferStream(uint32_t* size, uint32_t streamId)
{
    try {
        if (size == nullptr || !Ready(Op::RequestBufferStream, streamId)) return kRefused;
        // Kept before the engine may change *size, so the record holds both the asked and the
        // granted size.
        uint32_t requested = *size;
        uint32_t r = kNotSupported;
        // An unknown stream keeps kNotSupported, but a failure queued for it has already been
        // consumed by Ready.
        if (streamId == ADC_STREAM) r = adc_->RequestBuffer(size, &requested);
        if (streamId == DAC_STREAM) r = dac_->RequestBuffer(size, &requested);
        // Only a granted request is recorded.
        if (r == 0) sim_.RecordBuffer(slot_, streamId, requested, *size);
        return r;
    } catch (...) {
        return kRefused;
    }
}

uint32_t SimLDevice::FillDAQparameters(DAQ_PAR* sp)
{
    try {
        // ParamKind is passed as the stream, so a failure queued with stream 1 or 2 matches ADC or
        // DAC requests here.
        if (sp == nullptr || !Ready(Op::FillDAQparameters, sp->ParamKind)) return kRefused;
        if (sp->ParamKind == 1) {
            auto& par = *reinterpret_cast<ADC_PAR_0*>(sp);
            // Taken before SettleAdc may adjust the record in place, so it is the record as
            // received.
            const ADC_PAR_0 in = par;
            AdcSettings settings;
            const uint32_t r = model_->SettleAdc(par, settings);
            // Recorded whatever SettleAdc returned.
            sim_.RecordAdc(slot_, in, par);
            return r;
        }
        if (sp->ParamKind == 2) {
            if (!model_->HasDac()) return kNotSupported;
            // Only the device's own record length is read from the client's structure.
            const DacRecordCopy in(*sp, model_->DacRecordBytes());
            DacSettings settings;
            const uint32_t r = model_->SettleDac(*sp, settings);
            sim_.RecordDac(slot_, in.bytes.data(), sp, in.size);
            return r;
        }
        return kRefused;
    } catch (...) {
        return kRefused;
    }
}

uint32_t SimLDevice::SetParametersStream(DAQ_PAR* sp, uint32_t* usedSize, void** data, void** sync,
                                         uint32_t streamId)
{
    try {
        if (sp == nullptr || usedSize == nullptr || data == nullptr || sync == nullptr) return kRefused;
        if (!Ready(Op::SetParametersStream, streamId)) return kRefused;
        // The record's kind must name the same stream the call does; a mismatch is refused before
        // any engine is touched.
        if (sp->ParamKind != streamId) return kRefused;
        if (streamId == ADC_STREAM) {
            auto& par = *reinterpret_cast<ADC_PAR_0*>(sp);
            const ADC_PAR_0 in = par;
            const uint32_t r = adc_->Configure(par, usedSize, data, sync);
            sim_.RecordAdc(slot_, in, par);
            return r;
        }
        if (streamId == DAC_STREAM) {
            const DacRecordCopy in(*sp, model_->DacRecordBytes());
            const uint32_t r = dac_->Configure(*sp, usedSize, data, sync);
            sim_.RecordDac(slot_, in.bytes.data(), sp, in.size);
            return r;
        }
        return kNotSupported;
    } catch (...) {
        return kRefused;
    }
}

uint32_t SimLDevice::InitStartLDeviceEx(uint32_t streamId)
{
    try {
        if (!Ready(Op::InitStartLDeviceEx, streamId)) return kRefused;
        if (streamId == ADC_STREAM) return adc_->Init();
        if (streamId == DAC_STREAM) return dac_->Init();
        return kNotSupported;
    } catch (...) {
        return kRefused;
    }
}

uint32_t SimLDevice::StartLDeviceEx(uint32_t streamId)
{
    try {
        if (!Ready(Op::StartLDeviceEx, streamId)) return kRefused;
        if (streamId == ADC_STREAM) return adc_->Start();
        if (streamId == DAC_STREAM) return dac_->Start();
        return kNotSupported;
    } catch (...) {
        return kRefused;
    }
}

uint32_t SimLDevice::StopLDeviceEx(uint32_t streamId)
{
    if (sim_.TakeFailure(Op::StopLDeviceEx, slot_, streamId)) return kRefused;
    // Stopping always works, also on an unplugged device: the producer must end.
    if (streamId == ADC_STREAM) {
        adc_->Stop();
        return 0;
    }
    if (streamId == DAC_STREAM) {
        dac_->Stop();
        return 0;
    }
    return kNotSupported;
}

uint32_t SimLDevice::IoAsync(DAQ_PAR* sp)
{
    try {
        if (sp == nullptr || !Ready(Op::IoAsync, sp->ParamKind)) return kRefused;
        auto& par = *reinterpret_cast<ASYNC_PAR*>(sp);
        uint16_t rising = 0;
        // The model reports in rising the output bits that went from 0 to 1 during this request.
        const uint32_t r = model_->Async(par, rising);
        sim_.RecordAsync(slot_, par);
        // Lines driven by those bits fire after the request is recorded.
        if (rising != 0) sim_.DioRose(slot_, rising);
        return r;
    } catch (...) {
        return kRefused;
    }
}

uint32_t SimLDevice::ReadPlataDescr(void* descr)
{
    if (descr == nullptr || !Ready(Op::ReadPlataDescr, -1)) return kRefused;
    model_->WriteDescriptor(descr);
    return 0;
}

}  // namespace lcompsim
