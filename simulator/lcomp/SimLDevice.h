// The device object handed to clients: the entries a simulated device serves.
#pragma once

#include <memory>
#include <mutex>

#include "AdcEngine.h"
#include "DacEngine.h"
#include "LDeviceBase.h"
#include "Simulator.h"

namespace lcompsim {

/// Object returned by CreateInstance for a plugged slot. Each object is one client: it
/// opens the device on its own, and owns its ADC and DAC streams and the memory they hand
/// out, which stays valid until the object is freed. Every device entry needs an open
/// object on a plugged device.
class SimLDevice final : public LDeviceBase {
public:
    SimLDevice(std::shared_ptr<DeviceModel> model, Simulator& sim);
    ~SimLDevice() override;

    uint32_t LDEV_CALL GetSlotParam(SLOT_PAR* slPar) override;
    LDEV_HANDLE LDEV_CALL OpenLDevice() override;
    uint32_t LDEV_CALL CloseLDevice() override;
    uint32_t LDEV_CALL SetParametersStream(DAQ_PAR* sp, uint32_t* usedSize, void** data, void** sync,
                                           uint32_t streamId) override;
    uint32_t LDEV_CALL RequestBufferStream(uint32_t* size, uint32_t streamId) override;
    uint32_t LDEV_CALL FillDAQparameters(DAQ_PAR* sp) override;
    uint32_t LDEV_CALL IoAsync(DAQ_PAR* sp) override;
    uint32_t LDEV_CALL ReadPlataDescr(void* descr) override;

    uint32_t LDEV_CALL InitStartLDeviceEx(uint32_t streamId) override;
    uint32_t LDEV_CALL StartLDeviceEx(uint32_t streamId) override;
    uint32_t LDEV_CALL StopLDeviceEx(uint32_t streamId) override;

protected:
    bool QueryAllowed() override;
    void ReferenceAdded() override;
    void ReferenceReleased() override;

private:
    /// Consumes an injected failure of the call, then checks that the device is plugged and open.
    bool Ready(Op op, int64_t stream);
    bool IsOpen();

    const std::shared_ptr<DeviceModel> model_;
    Simulator& sim_;
    const uint32_t slot_;
    const std::shared_ptr<AdcEngine> adc_;
    const std::shared_ptr<DacEngine> dac_;

    std::mutex m_;  // guards open_ and handle_
    bool open_ = false;
    LDEV_HANDLE handle_ = INVALID_LDEV_HANDLE;
};

}  // namespace lcompsim
