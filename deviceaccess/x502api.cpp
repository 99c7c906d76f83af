/*
 * Implements the checks shared by the L-502 and E-502 wrappers in x502detail, each helper taking
 * the library import to call as its first argument. The X502_ wrappers then bind those helpers to
 * the X502_ imports. A typical helper compares each span's length with the count the caller passes
 * and returns X502_ERR_INSUFFICIENT_ARRAY_SIZE without calling the library when the span is too
 * short; otherwise it hands over the span's start and the count. Texts cross through vexa
 * code-page conversion: UTF-8 on this side, the 8-bit code page on the library side. The helpers
 * keep no state between calls.
 */
#include "x502api.h"

#include <algorithm>
#include <vector>

#include "Codepage.h"
#include "internal/X502Detail.h"

namespace x502detail {

std::string GetErrorString(GetErrorStringFn fn, int32_t err)
{
    const char* text = fn(err);
    // A nil text from the library gives an empty string rather than a conversion of a nil pointer.
    return text != nullptr ? vexa::AnsiToUtf8(text) : std::string();
}

int32_t AsyncGetAdcFrame(GetLChannelCountFn count, AsyncGetAdcFrameFn fn, t_x502_hnd hnd, uint32_t flags,
                         uint32_t tout, std::span<double> data)
{
    uint32_t lch_cnt = 0;
    // The channel count is read before every frame, so the check follows the current frame
    // configuration; a failure to read it is returned as is and no frame is requested.
    int32_t err = count(hnd, &lch_cnt);
    if (err != 0) return err;
    // For example, with 4 logical channels a span of 3 doubles is refused here, while a span of 4
    // or more is accepted.
    if (TooShort(data.size(), lch_cnt)) return X502_ERR_INSUFFICIENT_ARRAY_SIZE;
    return fn(hnd, flags, tout, Start(data));
}

int32_t Recv(RecvFn fn, t_x502_hnd hnd, std::span<uint32_t> buf, uint32_t size, uint32_t tout)
{
    // A buffer longer than size is accepted; only the count given in size reaches the library.
    if (TooShort(buf.size(), size)) return X502_ERR_INSUFFICIENT_ARRAY_SIZE;
    return fn(hnd, Start(buf), size, tout);
}

int32_t Send(SendFn fn, t_x502_hnd hnd, std::span<const uint32_t> buf, uint32_t size, uint32_t tout)
{
    if (TooShort(buf.size(), size)) return X502_ERR_INSUFFICIENT_ARRAY_SIZE;
    return fn(hnd, Start(buf), size, tout);
}

int32_t ProcessAdcData(ProcessAdcDataFn fn, t_x502_hnd hnd, std::span<const uint32_t> src, std::span<double> dest,
                       uint32_t& size, uint32_t flags)
{
    // dest must have room for as many values as src has words, since size on entry is the input
    // word count; the library replaces size with the number of values it produced.
    if (TooShort(src.size(), size) || TooShort(dest.size(), size)) return X502_ERR_INSUFFICIENT_ARRAY_SIZE;
    return fn(hnd, Start(src), Start(dest), &size, flags);
}

int32_t ProcessData(ProcessDataFn fn, t_x502_hnd hnd, std::span<const uint32_t> src, uint32_t size, uint32_t flags,
                    std::span<double> adc_data, uint32_t& adc_data_size, std::span<uint32_t> din_data,
                    uint32_t& din_data_size)
{
    // Each output span is checked against the room its size variable claims, not against what the
    // library will fill; the library then rewrites both size variables through their addresses.
    if (TooShort(adc_data.size(), adc_data_size) || TooShort(din_data.size(), din_data_size) ||
        TooShort(src.size(), size))
        return X502_ERR_INSUFFICIENT_ARRAY_SIZE;
    return fn(hnd, Start(src), size, flags, Start(adc_data), &adc_data_size, Start(din_data), &din_data_size);
}

int32_t ProcessDataWithUserExt(ProcessDataWithUserExtFn fn, t_x502_hnd hnd, std::span<const uint32_t> src,
                               uint32_t size, uint32_t flags, std::span<double> adc_data, uint32_t& adc_data_size,
                               std::span<uint32_t> din_data, uint32_t& din_data_size, std::span<uint32_t> usr_data,
                               uint32_t& usr_data_size)
{
    if (TooShort(adc_data.size(), adc_data_size) || TooShort(din_data.size(), din_data_size) ||
        TooShort(src.size(), size) || TooShort(usr_data.size(), usr_data_size))
        return X502_ERR_INSUFFICIENT_ARRAY_SIZE;
    return fn(hnd, Start(src), size, flags, Start(adc_data), &adc_data_size, Start(din_data), &din_data_size,
              Start(usr_data), &usr_data_size);
}

int32_t PrepareData(PrepareDataFn fn, t_x502_hnd hnd, std::span<const double> dac1, std::span<const double> dac2,
                    std::span<const uint32_t> digout, uint32_t size, int32_t flags, std::span<uint32_t> out_buf)
{
    // The library writes one output word per sample of every source it is given, and
    // reads `size` values of each; an empty source is not given at all.
    uint64_t sources = 0;
    // sources is 64-bit so that sources * size below cannot wrap, staying at most 3 * UINT32_MAX;
    // a non-empty source shorter than size ends the call before out_buf is checked.
    for (size_t length : {dac1.size(), dac2.size(), digout.size()}) {
        if (length == 0) continue;
        if (TooShort(length, size)) return X502_ERR_INSUFFICIENT_ARRAY_SIZE;
        ++sources;
    }
    // Example: size 100 with dac1 and digout of 100 values and dac2 empty gives 2 sources, so
    // out_buf needs 200 words; with all three empty, sources is 0 and any out_buf passes.
    if (TooShort(out_buf.size(), sources * size)) return X502_ERR_INSUFFICIENT_ARRAY_SIZE;
    return fn(hnd, Start(dac1), Start(dac2), Start(digout), size, flags, Start(out_buf));
}

int32_t BfLoadFirmware(BfLoadFirmwareFn fn, t_x502_hnd hnd, const std::string& filename)
{
    // The converted name is kept in a local so the pointer from c_str stays valid until the
    // library returns.
    const std::string ansi = vexa::Utf8ToAnsi(filename);
    return fn(hnd, ansi.c_str());
}

int32_t BfMemRead(BfMemReadFn fn, t_x502_hnd hnd, uint32_t addr, std::span<uint32_t> regs, uint32_t size)
{
    if (TooShort(regs.size(), size)) return X502_ERR_INSUFFICIENT_ARRAY_SIZE;
    return fn(hnd, addr, Start(regs), size);
}

int32_t BfMemWrite(BfMemWriteFn fn, t_x502_hnd hnd, uint32_t addr, std::span<const uint32_t> regs, uint32_t size)
{
    if (TooShort(regs.size(), size)) return X502_ERR_INSUFFICIENT_ARRAY_SIZE;
    return fn(hnd, addr, Start(regs), size);
}

int32_t BfExecCmd(BfExecCmdFn fn, t_x502_hnd hnd, uint16_t cmd_code, uint32_t par,
                  std::span<const uint32_t> snd_data, uint32_t snd_size, std::span<uint32_t> rcv_data,
                  uint32_t rcv_size, uint32_t tout, uint32_t& recvd_size)
{
    if (TooShort(snd_data.size(), snd_size) || TooShort(rcv_data.size(), rcv_size))
        return X502_ERR_INSUFFICIENT_ARRAY_SIZE;
    return fn(hnd, cmd_code, par, Start(snd_data), snd_size, Start(rcv_data), rcv_size, tout, &recvd_size);
}

int32_t FlashRead(FlashReadFn fn, t_x502_hnd hnd, uint32_t addr, std::span<uint8_t> data, uint32_t size)
{
    if (TooShort(data.size(), size)) return X502_ERR_INSUFFICIENT_ARRAY_SIZE;
    return fn(hnd, addr, Start(data), size);
}

int32_t FlashWrite(FlashWriteFn fn, t_x502_hnd hnd, uint32_t addr, std::span<const uint8_t> data, uint32_t size)
{
    if (TooShort(data.size(), size)) return X502_ERR_INSUFFICIENT_ARRAY_SIZE;
    return fn(hnd, addr, Start(data), size);
}

int32_t GetSerialList(GetSerialListFn fn, std::span<std::string> serials, uint32_t flags, uint32_t* devcnt)
{
    // Every entry is cleared first, so slots the library does not fill, and all slots after a
    // failure, are left empty instead of holding earlier text.
    for (std::string& s : serials) s.clear();
    // With no slots the library is given nil and 0, which lets a caller learn just the result and
    // devcnt.
    if (serials.empty()) return fn(nullptr, 0, flags, devcnt);

    // The slot count is clamped to UINT32_MAX because the import takes a 32-bit size; entries
    // beyond that stay empty.
    const uint32_t slots = static_cast<uint32_t>(std::min<size_t>(serials.size(), UINT32_MAX));
    std::vector<t_x502_serial_array> buffer(slots);
    const int32_t res = fn(buffer.data(), slots, flags, devcnt);
    if (res >= 0) {
        // The result is capped at slots so a larger value from the library cannot index past
        // buffer.
        const uint32_t filled = std::min(static_cast<uint32_t>(res), slots);
        // Each slot is converted with the slot width as its bound, since the text need not end in
        // a zero within the field.
        for (uint32_t i = 0; i < filled; ++i) serials[i] = vexa::AnsiFieldToUtf8(buffer[i], X502_SERIAL_SIZE);
    }
    return res;
}

int32_t GetDevRecordsList(GetDevRecordsListFn fn, std::span<t_x502_devrec> list, uint32_t flags, uint32_t* devcnt)
{
    // Records need no conversion, so the span's memory is passed directly and the library writes
    // into the caller's records; the length is clamped to 32 bits as for serial lists.
    const uint32_t size = static_cast<uint32_t>(std::min<size_t>(list.size(), UINT32_MAX));
    return fn(Start(list), size, flags, devcnt);
}

int32_t Open(OpenFn fn, t_x502_hnd hnd, const std::string& serial)
{
    const std::string ansi = vexa::Utf8ToAnsi(serial);
    return fn(hnd, ansi.c_str());
}

}  // namespace x502detail

using namespace x502detail;

std::string X502_GetErrorString(int32_t err)
{
    return GetErrorString(&x502lib::X502_GetErrorString, err);
}

int32_t X502_AsyncGetAdcFrame(t_x502_hnd hnd, uint32_t flags, uint32_t tout, std::span<double> data)
{
    // The common channel-count import is paired with the common frame import, so the check uses
    // the count the X502 library reports.
    return AsyncGetAdcFrame(&x502lib::X502_GetLChannelCount, &x502lib::X502_AsyncGetAdcFrame, hnd, flags, tout, data);
}

int32_t X502_Recv(t_x502_hnd hnd, std::span<uint32_t> buf, uint32_t size, uint32_t tout)
{
    return Recv(&x502lib::X502_Recv, hnd, buf, size, tout);
}

int32_t X502_Send(t_x502_hnd hnd, std::span<const uint32_t> buf, uint32_t size, uint32_t tout)
{
    return Send(&x502lib::X502_Send, hnd, buf, size, tout);
}

int32_t X502_ProcessAdcData(t_x502_hnd hnd, std::span<const uint32_t> src, std::span<double> dest, uint32_t& size,
                            uint32_t flags)
{
    return ProcessAdcData(&x502lib::X502_ProcessAdcData, hnd, src, dest, size, flags);
}

int32_t X502_ProcessData(t_x502_hnd hnd, std::span<const uint32_t> src, uint32_t size, uint32_t flags,
                         std::span<double> adc_data, uint32_t& adc_data_size, std::span<uint32_t> din_data,
                         uint32_t& din_data_size)
{
    return ProcessData(&x502lib::X502_ProcessData, hnd, src, size, flags, adc_data, adc_data_size, din_data,
                       din_data_size);
}

int32_t X502_ProcessDataWithUserExt(t_x502_hnd hnd, std::span<const uint32_t> src, uint32_t size, uint32_t flags,
                                    std::span<double> adc_data, uint32_t& adc_data_size,
                                    std::span<uint32_t> din_data, uint32_t& din_data_size,
                                    std::span<uint32_t> usr_data, uint32_t& usr_data_size)
{
    return ProcessDataWithUserExt(&x502lib::X502_ProcessDataWithUserExt, hnd, src, size, flags, adc_data,
                                  adc_data_size, din_data, din_data_size, usr_data, usr_data_size);
}

int32_t X502_PrepareData(t_x502_hnd hnd, std::span<const double> dac1, std::span<const double> dac2,
                         std::span<const uint32_t> digout, uint32_t size, int32_t flags, std::span<uint32_t> out_buf)
{
    return PrepareData(&x502lib::X502_PrepareData, hnd, dac1, dac2, digout, size, flags, out_buf);
}

int32_t X502_BfLoadFirmware(t_x502_hnd hnd, const std::string& filename)
{
    return BfLoadFirmware(&x502lib::X502_BfLoadFirmware, hnd, filename);
}

int32_t X502_BfMemRead(t_x502_hnd hnd, uint32_t addr, std::span<uint32_t> regs, uint32_t size)
{
    return BfMemRead(&x502lib::X502_BfMemRead, hnd, addr, regs, size);
}

int32_t X502_BfMemWrite(t_x502_hnd hnd, uint32_t addr, std::span<const uint32_t> regs, uint32_t size)
{
    return BfMemWrite(&x502lib::X502_BfMemWrite, hnd, addr, regs, size);
}

int32_t X502_BfExecCmd(t_x502_hnd hnd, uint16_t cmd_code, uint32_t par, std::span<const uint32_t> snd_data,
                       uint32_t snd_size, std::span<uint32_t> rcv_data, uint32_t rcv_size, uint32_t tout,
                       uint32_t& recvd_size)
{
    return BfExecCmd(&x502lib::X502_BfExecCmd, hnd, cmd_code, par, snd_data, snd_size, rcv_data, rcv_size, tout,
                     recvd_size);
}

int32_t X502_FlashRead(t_x502_hnd hnd, uint32_t addr, std::span<uint8_t> data, uint32_t size)
{
    return FlashRead(&x502lib::X502_FlashRead, hnd, addr, data, size);
}

int32_t X502_FlashWrite(t_x502_hnd hnd, uint32_t addr, std::span<const uint8_t> data, uint32_t size)
{
    return FlashWrite(&x502lib::X502_FlashWrite, hnd, addr, data, size);
}

int32_t X502_FreeDevRecordList(std::span<const t_x502_devrec> list, uint32_t size)
{
    // The library clears what it frees in the records it is given; a copy keeps the
    // caller's array unchanged, as the caller simply discards it afterwards.
    const size_t count = std::min<size_t>(list.size(), size);
    // count is the smaller of the span length and size, e.g. 5 records with size 10 copies 5; size
    // 0 or an empty span gives an empty copy.
    std::vector<t_x502_devrec> copy(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(count));
    // An empty copy is passed as nil with 0; as count never exceeds size, the cast to 32 bits
    // keeps its value.
    return x502lib::X502_FreeDevRecordList(copy.empty() ? nullptr : copy.data(), static_cast<uint32_t>(count));
}

int32_t X502_FreeDevRecordList(t_x502_devrec& rec)
{
    // Here the caller's own record is handed over, so whatever the library clears in it is visible
    // to the caller, unlike with the span overload.
    return x502lib::X502_FreeDevRecordList(&rec, 1);
}
