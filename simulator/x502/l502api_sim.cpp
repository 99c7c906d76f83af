// Exports of libl502api.so: the L-502 lists and opening, and the L-502 names of the
// family's functions.
#include "SimCore.h"

namespace x502lib {
extern "C" {

// Same core list as E502_UsbGetSerialList, with the L-502 kind. With
// X502SIM_GETDEVS_FLAGS_ONLY_NOT_OPENED in flags, devices that a handle holds open are left out.
int32_t X502_CC L502_GetSerialList(t_x502_serial_array* serials, uint32_t size, uint32_t flags, uint32_t* devcnt)
{
    return x502sim::GetSerialList("L502_GetSerialList", X502SIM_KIND_L502, serials, size, flags, devcnt);
}

int32_t X502_CC L502_GetDevRecordsList(t_x502_devrec* list, uint32_t size, uint32_t flags, uint32_t* devcnt)
{
    return x502sim::GetDevRecordsList("L502_GetDevRecordsList", X502SIM_KIND_L502, list, size, flags, devcnt);
}

// A successful open counts under opens, as E502_OpenUsb does. Open handles are what the
// ONLY_NOT_OPENED list flag filters out.
int32_t X502_CC L502_Open(t_x502_hnd hnd, const char* serial)
{
    return x502sim::Open("L502_Open", X502SIM_KIND_L502, hnd, serial);
}

// L502_GetErrorString and X502_GetErrorString reach one core function, but they pass different
// names. Each is therefore counted on its own, and each can be made to fail separately; the same
// holds for every L502_/X502_ pair below.
const char* X502_CC L502_GetErrorString(int32_t err)
{
    return x502sim::GetErrorString("L502_GetErrorString", err);
}

int32_t X502_CC L502_GetLChannelCount(t_x502_hnd hnd, uint32_t* lch_cnt)
{
    return x502sim::GetLChannelCount("L502_GetLChannelCount", hnd, lch_cnt);
}

// With X502SIM_PROC_FLAGS_VOLT the frame comes back in volts, otherwise in codes. The frame's
// length is the device's logical channel count, which x502sim_SetLChannelCount sets and which is 1
// by default.
int32_t X502_CC L502_AsyncGetAdcFrame(t_x502_hnd hnd, uint32_t flags, uint32_t tout, double* data)
{
    return x502sim::AsyncGetAdcFrame("L502_AsyncGetAdcFrame", hnd, flags, tout, data);
}

// Received words carry their kind in the top two bits: ADC, digital input or user.
int32_t X502_CC L502_Recv(t_x502_hnd hnd, uint32_t* buf, uint32_t size, uint32_t tout)
{
    return x502sim::Recv("L502_Recv", hnd, buf, size, tout);
}

int32_t X502_CC L502_Send(t_x502_hnd hnd, const uint32_t* buf, uint32_t size, uint32_t tout)
{
    return x502sim::Send("L502_Send", hnd, buf, size, tout);
}

int32_t X502_CC L502_ProcessAdcData(t_x502_hnd hnd, const uint32_t* src, double* dest, uint32_t* size,
                                    uint32_t flags)
{
    return x502sim::ProcessAdcData("L502_ProcessAdcData", hnd, src, dest, size, flags);
}

// The two null pointers mark the plain form for the core. It is the same entry that
// L502_ProcessDataWithUserExt reaches with a real user array.
int32_t X502_CC L502_ProcessData(t_x502_hnd hnd, const uint32_t* src, uint32_t size, uint32_t flags,
                                 double* adc_data, uint32_t* adc_data_size, uint32_t* din_data,
                                 uint32_t* din_data_size)
{
    return x502sim::ProcessData("L502_ProcessData", hnd, src, size, flags, adc_data, adc_data_size, din_data,
                                din_data_size, nullptr, nullptr);
}

// Hands over the user array and its size, so words tagged X502SIM_WORD_USER have somewhere to go.
int32_t X502_CC L502_ProcessDataWithUserExt(t_x502_hnd hnd, const uint32_t* src, uint32_t size, uint32_t flags,
                                            double* adc_data, uint32_t* adc_data_size, uint32_t* din_data,
                                            uint32_t* din_data_size, uint32_t* usr_data, uint32_t* usr_data_size)
{
    return x502sim::ProcessData("L502_ProcessDataWithUserExt", hnd, src, size, flags, adc_data, adc_data_size,
                                din_data, din_data_size, usr_data, usr_data_size);
}

// flags is signed here, which matches X502SIM_DAC_FLAGS_VOLT being defined without the u suffix.
// The output words take their kind from the top four bits.
int32_t X502_CC L502_PrepareData(t_x502_hnd hnd, const double* dac1, const double* dac2, const uint32_t* digout,
                                 uint32_t size, int32_t flags, uint32_t* out_buf)
{
    return x502sim::PrepareData("L502_PrepareData", hnd, dac1, dac2, digout, size, flags, out_buf);
}

int32_t X502_CC L502_BfLoadFirmware(t_x502_hnd hnd, const char* filename)
{
    return x502sim::BfLoadFirmware("L502_BfLoadFirmware", hnd, filename);
}

// The simulated signal-processor memory is X502SIM_BF_MEM_WORDS (0x1000) 32-bit words long.
int32_t X502_CC L502_BfMemRead(t_x502_hnd hnd, uint32_t addr, uint32_t* regs, uint32_t size)
{
    return x502sim::BfMemRead("L502_BfMemRead", hnd, addr, regs, size);
}

int32_t X502_CC L502_BfMemWrite(t_x502_hnd hnd, uint32_t addr, const uint32_t* regs, uint32_t size)
{
    return x502sim::BfMemWrite("L502_BfMemWrite", hnd, addr, regs, size);
}

int32_t X502_CC L502_BfExecCmd(t_x502_hnd hnd, uint16_t cmd_code, uint32_t par, const uint32_t* snd_data,
                               uint32_t snd_size, uint32_t* rcv_data, uint32_t rcv_size, uint32_t tout,
                               uint32_t* recvd_size)
{
    return x502sim::BfExecCmd("L502_BfExecCmd", hnd, cmd_code, par, snd_data, snd_size, rcv_data, rcv_size, tout,
                              recvd_size);
}

// The simulated flash holds X502SIM_FLASH_SIZE (0x10000) bytes. Data and size are bytes here,
// unlike the word-based BfMem calls.
int32_t X502_CC L502_FlashRead(t_x502_hnd hnd, uint32_t addr, uint8_t* data, uint32_t size)
{
    return x502sim::FlashRead("L502_FlashRead", hnd, addr, data, size);
}

int32_t X502_CC L502_FlashWrite(t_x502_hnd hnd, uint32_t addr, const uint8_t* data, uint32_t size)
{
    return x502sim::FlashWrite("L502_FlashWrite", hnd, addr, data, size);
}

}  // extern "C"
}  // namespace x502lib
