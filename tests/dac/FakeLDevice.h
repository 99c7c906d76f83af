// A hand-written device object for the DAC tests: records every request, refuses on demand,
// owns a ring buffer that is freed and replaced at each buffer request.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ifc_ldev.h"
#include "ioctl.h"

class TFakeLDevice final : public IDaqLDevice, public IDaqLDevice2 {
public:
    /// Names of the calls in order, stream calls with their stream ("StartLDeviceEx(2)").
    std::vector<std::string> Calls;
    /// Result returned by the named call (0 when absent).
    std::map<std::string, uint32_t> Results;
    /// Called at every recorded call (tests note the lock depth there).
    std::function<void(const std::string&)> OnCall;

    /// Buffer size the driver settles at a buffer request (0 = keep the size asked for).
    uint32_t SettledSize = 0;
    /// Rate the driver settles in FillDAQparameters (negative = keep the rate asked for).
    double SettledRate = -1.0;
    /// Page size the driver writes back in FillDAQparameters (negative = keep).
    int64_t SettledPageSize = -1;

    /// Sizes asked for at each buffer request.
    std::vector<uint32_t> RequestedSizes;
    /// The DAC record as FillDAQparameters / SetParametersStream received it.
    DAC_PAR_0 Filled{};
    DAC_PAR_0 SetParams{};
    /// Every immediate request received.
    std::vector<ASYNC_PAR> Async;

    /// The ring buffer handed out (words), and the position counter.
    std::unique_ptr<int16_t[]> Ring;
    uint32_t RingWords = 0;
    uint32_t Counter = 0;

    IDaqLDevice* Dev() { return this; }
    IDaqLDevice2* DevEx() { return this; }

    int Count(const std::string& name) const
    {
        int n = 0;
        for (const auto& c : Calls) n += c == name;
        return n;
    }

    int32_t QueryInterface(const LGUID&, void** ppv) override
    {
        *ppv = nullptr;
        return static_cast<int32_t>(0x80004002u);
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }

    uint32_t inbyte(uint32_t, uint8_t*, uint32_t, uint32_t) override { return Call("inbyte"); }
    uint32_t inword(uint32_t, uint16_t*, uint32_t, uint32_t) override { return Call("inword"); }
    uint32_t indword(uint32_t, uint32_t*, uint32_t, uint32_t) override { return Call("indword"); }
    uint32_t outbyte(uint32_t, uint8_t*, uint32_t, uint32_t) override { return Call("outbyte"); }
    uint32_t outword(uint32_t, uint16_t*, uint32_t, uint32_t) override { return Call("outword"); }
    uint32_t outdword(uint32_t, uint32_t*, uint32_t, uint32_t) override { return Call("outdword"); }
    uint32_t inmbyte(uint32_t, uint8_t*, uint32_t, uint32_t) override { return Call("inmbyte"); }
    uint32_t inmword(uint32_t, uint16_t*, uint32_t, uint32_t) override { return Call("inmword"); }
    uint32_t inmdword(uint32_t, uint32_t*, uint32_t, uint32_t) override { return Call("inmdword"); }
    uint32_t outmbyte(uint32_t, uint8_t*, uint32_t, uint32_t) override { return Call("outmbyte"); }
    uint32_t outmword(uint32_t, uint16_t*, uint32_t, uint32_t) override { return Call("outmword"); }
    uint32_t outmdword(uint32_t, uint32_t*, uint32_t, uint32_t) override { return Call("outmdword"); }
    uint32_t GetWord_DM(uint16_t, uint16_t*) override { return Call("GetWord_DM"); }
    uint32_t PutWord_DM(uint16_t, uint16_t) override { return Call("PutWord_DM"); }
    uint32_t PutWord_PM(uint16_t, uint32_t) override { return Call("PutWord_PM"); }
    uint32_t GetWord_PM(uint16_t, uint32_t*) override { return Call("GetWord_PM"); }
    uint32_t GetArray_DM(uint16_t, uint32_t, uint16_t*) override { return Call("GetArray_DM"); }
    uint32_t PutArray_DM(uint16_t, uint32_t, uint16_t*) override { return Call("PutArray_DM"); }
    uint32_t PutArray_PM(uint16_t, uint32_t, uint32_t*) override { return Call("PutArray_PM"); }
    uint32_t GetArray_PM(uint16_t, uint32_t, uint32_t*) override { return Call("GetArray_PM"); }
    uint32_t SendCommand(uint16_t) override { return Call("SendCommand"); }
    uint32_t PlataTest() override { return Call("PlataTest"); }
    uint32_t GetSlotParam(SLOT_PAR*) override { return Call("GetSlotParam"); }
    LDEV_HANDLE OpenLDevice() override { return Call("OpenLDevice"); }
    uint32_t CloseLDevice() override { return Call("CloseLDevice"); }
    uint32_t SetParametersStream(DAQ_PAR* sp, uint32_t* usedSize, void** data, void** sync,
                                 uint32_t streamId) override
    {
        const uint32_t r = Call("SetParametersStream(" + std::to_string(streamId) + ")");
        std::memcpy(&SetParams, sp, sizeof(SetParams));
        if (r != 0) return r;
        *usedSize = RingWords;
        *data = Ring.get();
        *sync = &Counter;
        return 0;
    }
    uint32_t RequestBufferStream(uint32_t* size, uint32_t streamId) override
    {
        RequestedSizes.push_back(*size);
        const uint32_t r = Call("RequestBufferStream(" + std::to_string(streamId) + ")");
        if (r != 0) return r;
        if (SettledSize != 0) *size = SettledSize;
        // A new buffer each time: a write through a stale pointer lands in freed memory.
        RingWords = *size;
        Ring = std::make_unique<int16_t[]>(RingWords);
        return 0;
    }
    uint32_t FillDAQparameters(DAQ_PAR* sp) override
    {
        auto* par = reinterpret_cast<DAC_PAR_0*>(sp);
        std::memcpy(&Filled, par, sizeof(Filled));
        const uint32_t r = Call("FillDAQparameters");
        if (SettledRate >= 0) par->Rate = SettledRate;
        if (SettledPageSize >= 0) par->Head.PageSize = static_cast<uint32_t>(SettledPageSize);
        return r;
    }
    uint32_t InitStartLDevice() override { return Call("InitStartLDevice"); }
    uint32_t StartLDevice() override { return Call("StartLDevice"); }
    uint32_t StopLDevice() override { return Call("StopLDevice"); }
    uint32_t LoadBios(const char*) override { return Call("LoadBios"); }
    uint32_t IoAsync(DAQ_PAR* sp) override
    {
        ASYNC_PAR par;
        std::memcpy(&par, sp, sizeof(par));
        Async.push_back(par);
        return Call("IoAsync");
    }
    uint32_t ReadPlataDescr(void*) override { return Call("ReadPlataDescr"); }
    uint32_t WritePlataDescr(void*, uint16_t) override { return Call("WritePlataDescr"); }
    uint32_t ReadFlashWord(uint16_t, uint16_t*) override { return Call("ReadFlashWord"); }
    uint32_t WriteFlashWord(uint16_t, uint16_t) override { return Call("WriteFlashWord"); }
    uint32_t EnableFlashWrite(uint16_t) override { return Call("EnableFlashWrite"); }
    uint32_t EnableCorrection(uint16_t) override { return Call("EnableCorrection"); }
    uint32_t GetParameter(uint32_t, uint32_t*) override { return Call("GetParameter"); }
    uint32_t SetParameter(uint32_t, uint32_t*) override { return Call("SetParameter"); }
    uint32_t SetLDeviceEvent(void*, uint32_t) override { return Call("SetLDeviceEvent"); }

    uint32_t InitStartLDeviceEx(uint32_t streamId) override
    {
        return Call("InitStartLDeviceEx(" + std::to_string(streamId) + ")");
    }
    uint32_t StartLDeviceEx(uint32_t streamId) override { return Call("StartLDeviceEx(" + std::to_string(streamId) + ")"); }
    uint32_t StopLDeviceEx(uint32_t streamId) override { return Call("StopLDeviceEx(" + std::to_string(streamId) + ")"); }

private:
    uint32_t Call(const std::string& name)
    {
        Calls.push_back(name);
        if (OnCall) OnCall(name);
        const auto it = Results.find(name);
        return it == Results.end() ? 0 : it->second;
    }
};
