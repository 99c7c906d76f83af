/*
 * Exposes the L-502 entry points with span and std::string parameters by passing each
 * x502lib::L502_ import, as a function pointer, to the shared x502detail helper that also serves
 * the X502_ wrappers. Each wrapper is a single call, so argument checks, code-page conversion and
 * result handling are exactly those of the helper. The result is either the library's own result
 * or X502_ERR_INSUFFICIENT_ARRAY_SIZE when a check fails before the library is called. A wrapper
 * here changes nothing but which import is used.
 */
#include "l502api.h"

#include "internal/X502Detail.h"

using namespace x502detail;

int32_t L502_GetSerialList(std::span<std::string> serials, uint32_t flags, uint32_t& devcnt)
{
    // The count goes to the library through its address, so devcnt is written by the library, not
    // by the wrapper.
    return GetSerialList(&x502lib::L502_GetSerialList, serials, flags, &devcnt);
}

int32_t L502_GetSerialList(std::span<std::string> serials, uint32_t flags)
{
    // A nil count pointer is handed on, so no count variable is written and the caller gets only
    // the filled serials and the result.
    return GetSerialList(&x502lib::L502_GetSerialList, serials, flags, nullptr);
}

int32_t L502_GetDevRecordsList(std::span<t_x502_devrec> list, uint32_t flags, uint32_t& devcnt)
{
    return GetDevRecordsList(&x502lib::L502_GetDevRecordsList, list, flags, &devcnt);
}

int32_t L502_GetDevRecordsList(std::span<t_x502_devrec> list, uint32_t flags)
{
    return GetDevRecordsList(&x502lib::L502_GetDevRecordsList, list, flags, nullptr);
}

int32_t L502_Open(t_x502_hnd hnd, const std::string& serial)
{
    // The serial text is converted to the 8-bit code page inside the helper before the import sees
    // it.
    return Open(&x502lib::L502_Open, hnd, serial);
}

std::string L502_GetErrorString(int32_t err)
{
    return GetErrorString(&x502lib::L502_GetErrorString, err);
}

int32_t L502_AsyncGetAdcFrame(t_x502_hnd hnd, uint32_t flags, uint32_t tout, std::span<double> data)
{
    // Both the L-502 channel-count import and the frame import are passed, so the length check of
    // data uses the count this library reports for hnd.
    return AsyncGetAdcFrame(&x502lib::L502_GetLChannelCount, &x502lib::L502_AsyncGetAdcFrame, hnd, flags, tout, data);
}

int32_t L502_Recv(t_x502_hnd hnd, std::span<uint32_t> buf, uint32_t size, uint32_t tout)
{
    return Recv(&x502lib::L502_Recv, hnd, buf, size, tout);
}

int32_t L502_Send(t_x502_hnd hnd, std::span<const uint32_t> buf, uint32_t size, uint32_t tout)
{
    return Send(&x502lib::L502_Send, hnd, buf, size, tout);
}

int32_t L502_ProcessAdcData(t_x502_hnd hnd, std::span<const uint32_t> src, std::span<double> dest, uint32_t& size,
                            uint32_t flags)
{
    // size is passed by reference: the helper checks src and dest against it, then the library
    // overwrites it with the number of values.
    return ProcessAdcData(&x502lib::L502_ProcessAdcData, hnd, src, dest, size, flags);
}

int32_t L502_ProcessData(t_x502_hnd hnd, std::span<const uint32_t> src, uint32_t size, uint32_t flags,
                         std::span<double> adc_data, uint32_t& adc_data_size, std::span<uint32_t> din_data,
                         uint32_t& din_data_size)
{
    return ProcessData(&x502lib::L502_ProcessData, hnd, src, size, flags, adc_data, adc_data_size, din_data,
                       din_data_size);
}

int32_t L502_ProcessDataWithUserExt(t_x502_hnd hnd, std::span<const uint32_t> src, uint32_t size, uint32_t flags,
                                    std::span<double> adc_data, uint32_t& adc_data_size,
                                    std::span<uint32_t> din_data, uint32_t& din_data_size,
                                    std::span<uint32_t> usr_data, uint32_t& usr_data_size)
{
    return ProcessDataWithUserExt(&x502lib::L502_ProcessDataWithUserExt, hnd, src, size, flags, adc_data,
                                  adc_data_size, din_data, din_data_size, usr_data, usr_data_size);
}

int32_t L502_PrepareData(t_x502_hnd hnd, std::span<const double> dac1, std::span<const double> dac2,
                         std::span<const uint32_t> digout, uint32_t size, int32_t flags, std::span<uint32_t> out_buf)
{
    // The helper counts the non-empty sources among dac1, dac2 and digout to size out_buf before
    // calling the import.
    return PrepareData(&x502lib::L502_PrepareData, hnd, dac1, dac2, digout, size, flags, out_buf);
}

int32_t L502_BfLoadFirmware(t_x502_hnd hnd, const std::string& filename)
{
    return BfLoadFirmware(&x502lib::L502_BfLoadFirmware, hnd, filename);
}

int32_t L502_BfMemRead(t_x502_hnd hnd, uint32_t addr, std::span<uint32_t> regs, uint32_t size)
{
    return BfMemRead(&x502lib::L502_BfMemRead, hnd, addr, regs, size);
}

int32_t L502_BfMemWrite(t_x502_hnd hnd, uint32_t addr, std::span<const uint32_t> regs, uint32_t size)
{
    return BfMemWrite(&x502lib::L502_BfMemWrite, hnd, addr, regs, size);
}

int32_t L502_BfExecCmd(t_x502_hnd hnd, uint16_t cmd_code, uint32_t par, std::span<const uint32_t> snd_data,
                       uint32_t snd_size, std::span<uint32_t> rcv_data, uint32_t rcv_size, uint32_t tout,
                       uint32_t& recvd_size)
{
    // Nothing here or in the helper writes recvd_size; the helper checks both spans against
    // snd_size and rcv_size and the library fills the count.
    return BfExecCmd(&x502lib::L502_BfExecCmd, hnd, cmd_code, par, snd_data, snd_size, rcv_data, rcv_size, tout,
                     recvd_size);
}

int32_t L502_FlashRead(t_x502_hnd hnd, uint32_t addr, std::span<uint8_t> data, uint32_t size)
{
    return FlashRead(&x502lib::L502_FlashRead, hnd, addr, data, size);
}

int32_t L502_FlashWrite(t_x502_hnd hnd, uint32_t addr, std::span<const uint8_t> data, uint32_t size)
{
    return FlashWrite(&x502lib::L502_FlashWrite, hnd, addr, data, size);
}
