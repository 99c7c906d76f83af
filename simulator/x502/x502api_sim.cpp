// Exports of libx502api.so: the functions common to the family.
#include "SimCore.h"

namespace x502lib {
extern "C" {

// Returns a handle rather than a code, so a failure injected for "X502_Create" yields nil. The
// handles_created counter tracks this call.
t_x502_hnd X502_CC X502_Create(void)
{
    return x502sim::Create("X502_Create");
}

// Freeing a handle that still holds a device open also ends that connection. The closes counter
// then rises along with handles_freed.
int32_t X502_CC X502_Free(t_x502_hnd hnd)
{
    return x502sim::Free("X502_Free", hnd);
}

// Ends the connection and counts it under closes. A handle whose device was unplugged with
// x502sim_RemoveDevice gets X502SIM_ERR_DEVICE_DISCONNECTED instead.
int32_t X502_CC X502_Close(t_x502_hnd hnd)
{
    return x502sim::Close("X502_Close", hnd);
}

int32_t X502_CC X502_GetDevInfo(t_x502_hnd hnd, t_x502_info* info)
{
    return x502sim::GetDevInfo("X502_GetDevInfo", hnd, info);
}

const char* X502_CC X502_GetErrorString(int32_t err)
{
    return x502sim::GetErrorString("X502_GetErrorString", err);
}

// Releases record data filled in by the record lists, counted as records_freed. A record the core
// does not know, such as one freed before or forged, is counted under records_rejected instead.
int32_t X502_CC X502_FreeDevRecordList(t_x502_devrec* list, uint32_t size)
{
    return x502sim::FreeDevRecordList("X502_FreeDevRecordList", list, size);
}

int32_t X502_CC X502_GetLChannelCount(t_x502_hnd hnd, uint32_t* lch_cnt)
{
    return x502sim::GetLChannelCount("X502_GetLChannelCount", hnd, lch_cnt);
}

int32_t X502_CC X502_AsyncGetAdcFrame(t_x502_hnd hnd, uint32_t flags, uint32_t tout, double* data)
{
    return x502sim::AsyncGetAdcFrame("X502_AsyncGetAdcFrame", hnd, flags, tout, data);
}

// The buffer comes back as raw tagged words, and ProcessData or ProcessAdcData later split it by
// the top two bits.
int32_t X502_CC X502_Recv(t_x502_hnd hnd, uint32_t* buf, uint32_t size, uint32_t tout)
{
    return x502sim::Recv("X502_Recv", hnd, buf, size, tout);
}

int32_t X502_CC X502_Send(t_x502_hnd hnd, const uint32_t* buf, uint32_t size, uint32_t tout)
{
    return x502sim::Send("X502_Send", hnd, buf, size, tout);
}

// The header gives ADC code 6000000 as +10 V, which is the reference for the volts conversion
// under X502SIM_PROC_FLAGS_VOLT.
int32_t X502_CC X502_ProcessAdcData(t_x502_hnd hnd, const uint32_t* src, double* dest, uint32_t* size,
                                    uint32_t flags)
{
    return x502sim::ProcessAdcData("X502_ProcessAdcData", hnd, src, dest, size, flags);
}

int32_t X502_CC X502_ProcessData(t_x502_hnd hnd, const uint32_t* src, uint32_t size, uint32_t flags,
                                 double* adc_data, uint32_t* adc_data_size, uint32_t* din_data,
                                 uint32_t* din_data_size)
{
    return x502sim::ProcessData("X502_ProcessData", hnd, src, size, flags, adc_data, adc_data_size, din_data,
                                din_data_size, nullptr, nullptr);
}

int32_t X502_CC X502_ProcessDataWithUserExt(t_x502_hnd hnd, const uint32_t* src, uint32_t size, uint32_t flags,
                                            double* adc_data, uint32_t* adc_data_size, uint32_t* din_data,
                                            uint32_t* din_data_size, uint32_t* usr_data, uint32_t* usr_data_size)
{
    return x502sim::ProcessData("X502_ProcessDataWithUserExt", hnd, src, size, flags, adc_data, adc_data_size,
                                din_data, din_data_size, usr_data, usr_data_size);
}

// Output words are tagged X502SIM_OUT_DAC1, X502SIM_OUT_DAC2 or X502SIM_OUT_DOUT in their top four
// bits. DAC code 30000 stands for +5 V when X502SIM_DAC_FLAGS_VOLT is set.
int32_t X502_CC X502_PrepareData(t_x502_hnd hnd, const double* dac1, const double* dac2, const uint32_t* digout,
                                 uint32_t size, int32_t flags, uint32_t* out_buf)
{
    return x502sim::PrepareData("X502_PrepareData", hnd, dac1, dac2, digout, size, flags, out_buf);
}

// The signal processor is bit 2 of a plugged device's devflags. X502SIM_ERR_BF_NOT_PRESENT and
// X502SIM_ERR_BF_NOT_LOADED are among the codes these calls can return.
int32_t X502_CC X502_BfLoadFirmware(t_x502_hnd hnd, const char* filename)
{
    return x502sim::BfLoadFirmware("X502_BfLoadFirmware", hnd, filename);
}

int32_t X502_CC X502_BfMemRead(t_x502_hnd hnd, uint32_t addr, uint32_t* regs, uint32_t size)
{
    return x502sim::BfMemRead("X502_BfMemRead", hnd, addr, regs, size);
}

int32_t X502_CC X502_BfMemWrite(t_x502_hnd hnd, uint32_t addr, const uint32_t* regs, uint32_t size)
{
    return x502sim::BfMemWrite("X502_BfMemWrite", hnd, addr, regs, size);
}

int32_t X502_CC X502_BfExecCmd(t_x502_hnd hnd, uint16_t cmd_code, uint32_t par, const uint32_t* snd_data,
                               uint32_t snd_size, uint32_t* rcv_data, uint32_t rcv_size, uint32_t tout,
                               uint32_t* recvd_size)
{
    return x502sim::BfExecCmd("X502_BfExecCmd", hnd, cmd_code, par, snd_data, snd_size, rcv_data, rcv_size, tout,
                              recvd_size);
}

int32_t X502_CC X502_FlashRead(t_x502_hnd hnd, uint32_t addr, uint8_t* data, uint32_t size)
{
    return x502sim::FlashRead("X502_FlashRead", hnd, addr, data, size);
}

int32_t X502_CC X502_FlashWrite(t_x502_hnd hnd, uint32_t addr, const uint8_t* data, uint32_t size)
{
    return x502sim::FlashWrite("X502_FlashWrite", hnd, addr, data, size);
}

}  // extern "C"
}  // namespace x502lib
