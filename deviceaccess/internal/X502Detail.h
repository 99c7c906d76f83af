// Wrapper bodies shared by the x502, l502 and e502 binding units; each takes the library
// functions it calls. Used by those units only, so not installed with the public headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "x502api.h"

namespace x502detail {

using GetErrorStringFn = decltype(&x502lib::X502_GetErrorString);
using GetLChannelCountFn = decltype(&x502lib::X502_GetLChannelCount);
using AsyncGetAdcFrameFn = decltype(&x502lib::X502_AsyncGetAdcFrame);
using RecvFn = decltype(&x502lib::X502_Recv);
using SendFn = decltype(&x502lib::X502_Send);
using ProcessAdcDataFn = decltype(&x502lib::X502_ProcessAdcData);
using ProcessDataFn = decltype(&x502lib::X502_ProcessData);
using ProcessDataWithUserExtFn = decltype(&x502lib::X502_ProcessDataWithUserExt);
using PrepareDataFn = decltype(&x502lib::X502_PrepareData);
using BfLoadFirmwareFn = decltype(&x502lib::X502_BfLoadFirmware);
using BfMemReadFn = decltype(&x502lib::X502_BfMemRead);
using BfMemWriteFn = decltype(&x502lib::X502_BfMemWrite);
using BfExecCmdFn = decltype(&x502lib::X502_BfExecCmd);
using FlashReadFn = decltype(&x502lib::X502_FlashRead);
using FlashWriteFn = decltype(&x502lib::X502_FlashWrite);
using GetSerialListFn = int32_t(X502_CC*)(t_x502_serial_array* serials, uint32_t size, uint32_t flags,
                                           uint32_t* devcnt);
using GetDevRecordsListFn = int32_t(X502_CC*)(t_x502_devrec* list, uint32_t size, uint32_t flags,
                                               uint32_t* devcnt);
using OpenFn = int32_t(X502_CC*)(t_x502_hnd hnd, const char* serial);

/// True when an array of `length` elements cannot hold `count` of them.
constexpr bool TooShort(size_t length, uint64_t count) { return count > length; }

/// Start of an array as the library expects it: nil for an empty array.
template <typename T>
T* Start(std::span<T> a)
{
    // An empty span's data pointer is not used. A span of 3 elements yields data(), and one of 0
    // elements yields nullptr.
    return a.empty() ? nullptr : a.data();
}

// Takes the library's error text function together with the error code and returns the text as a
// std::string.
std::string GetErrorString(GetErrorStringFn fn, int32_t err);
// Unlike the other bodies, this one takes two library functions: the logical channel count getter
// and the frame getter.
int32_t AsyncGetAdcFrame(GetLChannelCountFn count, AsyncGetAdcFrameFn fn, t_x502_hnd hnd, uint32_t flags,
                         uint32_t tout, std::span<double> data);
// The element count comes separately from the span, as in E502_CortexExecCmd, where TooShort
// compares the two.
int32_t Recv(RecvFn fn, t_x502_hnd hnd, std::span<uint32_t> buf, uint32_t size, uint32_t tout);
int32_t Send(SendFn fn, t_x502_hnd hnd, std::span<const uint32_t> buf, uint32_t size, uint32_t tout);
// size is a non-const reference, so the call may write it back to the caller.
int32_t ProcessAdcData(ProcessAdcDataFn fn, t_x502_hnd hnd, std::span<const uint32_t> src, std::span<double> dest,
                       uint32_t& size, uint32_t flags);
// Each output span has its own non-const size reference, while the input span shares the single
// size parameter.
int32_t ProcessData(ProcessDataFn fn, t_x502_hnd hnd, std::span<const uint32_t> src, uint32_t size, uint32_t flags,
                    std::span<double> adc_data, uint32_t& adc_data_size, std::span<uint32_t> din_data,
                    uint32_t& din_data_size);
// Adds a third output span, usr_data, with its own size reference, to the ProcessData parameters.
int32_t ProcessDataWithUserExt(ProcessDataWithUserExtFn fn, t_x502_hnd hnd, std::span<const uint32_t> src,
                               uint32_t size, uint32_t flags, std::span<double> adc_data, uint32_t& adc_data_size,
                               std::span<uint32_t> din_data, uint32_t& din_data_size, std::span<uint32_t> usr_data,
                               uint32_t& usr_data_size);
// flags is signed here, unlike the unsigned flags of the other bodies. The three input spans and
// out_buf share one size.
int32_t PrepareData(PrepareDataFn fn, t_x502_hnd hnd, std::span<const double> dac1, std::span<const double> dac2,
                    std::span<const uint32_t> digout, uint32_t size, int32_t flags, std::span<uint32_t> out_buf);
// The firmware file name is passed as a std::string and not as a C string.
int32_t BfLoadFirmware(BfLoadFirmwareFn fn, t_x502_hnd hnd, const std::string& filename);
// Read forms take mutable spans, and write forms take const spans; each pairs an address with an
// element count.
int32_t BfMemRead(BfMemReadFn fn, t_x502_hnd hnd, uint32_t addr, std::span<uint32_t> regs, uint32_t size);
int32_t BfMemWrite(BfMemWriteFn fn, t_x502_hnd hnd, uint32_t addr, std::span<const uint32_t> regs, uint32_t size);
// cmd_code is 16 bits here but 32 bits in E502_CortexExecCmd, and the data are 32-bit words
// instead of bytes.
int32_t BfExecCmd(BfExecCmdFn fn, t_x502_hnd hnd, uint16_t cmd_code, uint32_t par,
                  std::span<const uint32_t> snd_data, uint32_t snd_size, std::span<uint32_t> rcv_data,
                  uint32_t rcv_size, uint32_t tout, uint32_t& recvd_size);
// Flash data are bytes, unlike the 32-bit words of the memory calls above.
int32_t FlashRead(FlashReadFn fn, t_x502_hnd hnd, uint32_t addr, std::span<uint8_t> data, uint32_t size);
int32_t FlashWrite(FlashWriteFn fn, t_x502_hnd hnd, uint32_t addr, std::span<const uint8_t> data, uint32_t size);
// devcnt is a pointer, so the e502api.cpp overloads can pass null when the caller wants no count.
int32_t GetSerialList(GetSerialListFn fn, std::span<std::string> serials, uint32_t flags, uint32_t* devcnt);
int32_t GetDevRecordsList(GetDevRecordsListFn fn, std::span<t_x502_devrec> list, uint32_t flags, uint32_t* devcnt);
// OpenFn takes a C string, while callers such as E502_OpenUsb pass their serial here as a
// std::string.
int32_t Open(OpenFn fn, t_x502_hnd hnd, const std::string& serial);

}  // namespace x502detail
