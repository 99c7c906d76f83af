/*
 * Adapts the E-502 library's C entry points to spans, std::string and references. The list and
 * open calls go through the shared x502detail bodies, and the text getters go through StringOut
 * with a fixed-size buffer. Text the library keeps in the 8-bit code page is converted to or from
 * UTF-8 on the way. Each wrapper returns the library's result code, except that the command call
 * refuses arrays shorter than the sizes it is given.
 */
#include "e502api.h"

#include <algorithm>
#include <vector>

#include "Codepage.h"
#include "internal/X502Detail.h"

using namespace x502detail;

namespace {

// Calls the library with a zeroed buffer of `size` bytes; on success the text up to the
// first zero (or the buffer's end) goes through `decode` into `out`.
template <typename Handle, typename Fn, typename Decode>
int32_t StringOut(Fn fn, Handle hnd, std::string& out, size_t size, Decode decode)
{
    out.clear();
    // The zero fill means a success that writes no text decodes to an empty string.
    std::vector<char> buffer(size, '\0');
    const int32_t res = fn(hnd, buffer.data());
    if (res == 0) {
        // end - begin is the text length: a 32-byte buffer holding "AB" followed by zeros gives
        // length 2.
        const auto end = std::find(buffer.begin(), buffer.end(), '\0');
        out = decode(buffer.data(), static_cast<size_t>(end - buffer.begin()));
    }
    return res;
}

std::string AsUtf8(const char* text, size_t length)
{
    // Instance names are already UTF-8, so the bytes are copied as they are.
    return std::string(text, length);
}

std::string FromAnsi(const char* text, size_t length)
{
    return vexa::AnsiToUtf8(std::string_view(text, length));
}

}  // namespace

int32_t E502_UsbGetSerialList(std::span<std::string> serials, uint32_t flags, uint32_t& devcnt)
{
    // The two overloads differ only in passing a null pointer instead of the address of devcnt.
    return GetSerialList(&x502lib::E502_UsbGetSerialList, serials, flags, &devcnt);
}

int32_t E502_UsbGetSerialList(std::span<std::string> serials, uint32_t flags)
{
    return GetSerialList(&x502lib::E502_UsbGetSerialList, serials, flags, nullptr);
}

int32_t E502_UsbGetDevRecordsList(std::span<t_x502_devrec> list, uint32_t flags, uint32_t& devcnt)
{
    return GetDevRecordsList(&x502lib::E502_UsbGetDevRecordsList, list, flags, &devcnt);
}

int32_t E502_UsbGetDevRecordsList(std::span<t_x502_devrec> list, uint32_t flags)
{
    return GetDevRecordsList(&x502lib::E502_UsbGetDevRecordsList, list, flags, nullptr);
}

int32_t E502_OpenUsb(t_x502_hnd hnd, const std::string& serial)
{
    return Open(&x502lib::E502_OpenUsb, hnd, serial);
}

int32_t E502_EthConfigGetInstanceName(t_e502_eth_config_hnd cfg, std::string& name)
{
    return StringOut(&x502lib::E502_EthConfigGetInstanceName, cfg, name, E502_INSTANCE_NAME_SIZE, AsUtf8);
}

int32_t E502_EthSvcRecordGetInstanceName(t_e502_eth_svc_record_hnd rec, std::string& name)
{
    return StringOut(&x502lib::E502_EthSvcRecordGetInstanceName, rec, name, E502_INSTANCE_NAME_SIZE, AsUtf8);
}

int32_t E502_EthSvcRecordGetDevSerial(t_e502_eth_svc_record_hnd rec, std::string& serial)
{
    return StringOut(&x502lib::E502_EthSvcRecordGetDevSerial, rec, serial, X502_SERIAL_SIZE, FromAnsi);
}

int32_t E502_EthConfigSetInstanceName(t_e502_eth_config_hnd cfg, const std::string& name)
{
    // The name goes to the library as UTF-8 without conversion; only the password below is
    // converted.
    return x502lib::E502_EthConfigSetInstanceName(cfg, name.c_str());
}

int32_t E502_EthConfigSetNewPassword(t_e502_eth_config_hnd cfg, const std::string& new_passwd)
{
    // The converted copy lives until the function returns, so its pointer stays valid for the
    // whole library call.
    const std::string ansi = vexa::Utf8ToAnsi(new_passwd);
    return x502lib::E502_EthConfigSetNewPassword(cfg, ansi.c_str());
}

int32_t E502_CortexExecCmd(t_x502_hnd hnd, uint32_t cmd_code, uint32_t par, std::span<const uint8_t> snd_data,
                           uint32_t snd_size, std::span<uint8_t> rcv_data, uint32_t rcv_size, uint32_t tout,
                           uint32_t& recvd_size)
{
    // Sizes larger than the spans are refused before the library is called. For example, a 4-byte
    // snd_data with snd_size 8 returns X502_ERR_INSUFFICIENT_ARRAY_SIZE.
    if (TooShort(snd_data.size(), snd_size) || TooShort(rcv_data.size(), rcv_size))
        return X502_ERR_INSUFFICIENT_ARRAY_SIZE;
    // recvd_size is passed by address, so the library writes the reply length straight into the
    // caller's variable.
    return x502lib::E502_CortexExecCmd(hnd, cmd_code, par, Start(snd_data), snd_size, Start(rcv_data), rcv_size,
                                       tout, &recvd_size);
}
