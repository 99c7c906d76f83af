// Functions common to the L-502/E-502 family: records, handles, the imported library
// functions and their wrappers. Records are packed and little-endian; every size and
// offset is checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#if defined(_WIN32)
#define X502_CC __stdcall
#else
#define X502_CC
#endif

// The libraries themselves define this to export their functions; users import.
#ifndef X502_LIBAPI
#define X502_LIBAPI
#endif

/// An array shorter than the count it is used with; the wrapper did not call the library.
inline constexpr int32_t X502_ERR_INSUFFICIENT_ARRAY_SIZE = -19;

/// Width of a serial number in records and serial lists.
inline constexpr size_t X502_SERIAL_SIZE = 32;
/// Width of a device name in records.
inline constexpr size_t X502_DEVNAME_SIZE = 32;

/// One device connection, owned by the library.
struct st_x502;
/// Handle of a device connection: made by X502_Create, released by X502_Free.
typedef st_x502* t_x502_hnd;

/// Library data attached to a device record.
struct st_x502_devrec_inptr;
/// Reference to a record's library data, freed by X502_FreeDevRecordList. The record
/// keeps 32 bits for it: a 64-bit library stores a key there that it maps to its data.
typedef uint32_t t_x502_devrec_inptr_hnd;

#pragma pack(push, 1)

/// One device found by a record-list function; texts are 8-bit, ending at the first zero or the field's end.
struct t_x502_devrec {
    uint32_t sign;
    char devname[X502_DEVNAME_SIZE];
    char serial[X502_SERIAL_SIZE];
    char location[64];
    uint32_t flags;
    uint8_t iface;
    uint8_t location_type;
    uint8_t res[122];
    t_x502_devrec_inptr_hnd internal;
};
static_assert(sizeof(t_x502_devrec) == 264);
static_assert(offsetof(t_x502_devrec, sign) == 0);
static_assert(offsetof(t_x502_devrec, devname) == 4);
static_assert(offsetof(t_x502_devrec, serial) == 36);
static_assert(offsetof(t_x502_devrec, location) == 68);
static_assert(offsetof(t_x502_devrec, flags) == 132);
static_assert(offsetof(t_x502_devrec, iface) == 136);
static_assert(offsetof(t_x502_devrec, location_type) == 137);
static_assert(offsetof(t_x502_devrec, res) == 138);
static_assert(offsetof(t_x502_devrec, internal) == 260);
static_assert(sizeof(t_x502_devrec_inptr_hnd) == 4);

/// One calibration coefficient pair: value = (code + offs) * k.
struct t_x502_cbr_coef {
    double offs;
    double k;
};
static_assert(sizeof(t_x502_cbr_coef) == 16);
static_assert(offsetof(t_x502_cbr_coef, offs) == 0);
static_assert(offsetof(t_x502_cbr_coef, k) == 8);

/// Calibration block of a device: six ADC ranges, two DAC channels.
struct t_x502_cbr {
    t_x502_cbr_coef adc[6];
    uint32_t res1[64];
    t_x502_cbr_coef dac[2];
    uint32_t res2[20];
};
static_assert(sizeof(t_x502_cbr) == 464);
static_assert(offsetof(t_x502_cbr, adc) == 0);
static_assert(offsetof(t_x502_cbr, res1) == 96);
static_assert(offsetof(t_x502_cbr, dac) == 352);
static_assert(offsetof(t_x502_cbr, res2) == 384);

/// devflags bits of t_x502_info.
inline constexpr uint32_t X502_DEVFLAGS_DAC_PRESENT = 0x01;
inline constexpr uint32_t X502_DEVFLAGS_GAL_PRESENT = 0x02;
inline constexpr uint32_t X502_DEVFLAGS_BF_PRESENT = 0x04;

/// Description of an opened device, filled by X502_GetDevInfo.
struct t_x502_info {
    char name[X502_DEVNAME_SIZE];
    char serial[X502_SERIAL_SIZE];
    uint32_t devflags;
    uint16_t fpga_ver;
    uint8_t plda_ver;
    uint8_t board_rev;
    uint32_t mcu_firmware_ver;
    uint8_t factory_mac[6];
    uint8_t res[110];
    t_x502_cbr cbr;
};
static_assert(sizeof(t_x502_info) == 656);
static_assert(offsetof(t_x502_info, name) == 0);
static_assert(offsetof(t_x502_info, serial) == 32);
static_assert(offsetof(t_x502_info, devflags) == 64);
static_assert(offsetof(t_x502_info, fpga_ver) == 68);
static_assert(offsetof(t_x502_info, plda_ver) == 70);
static_assert(offsetof(t_x502_info, board_rev) == 71);
static_assert(offsetof(t_x502_info, mcu_firmware_ver) == 72);
static_assert(offsetof(t_x502_info, factory_mac) == 76);
static_assert(offsetof(t_x502_info, res) == 82);
static_assert(offsetof(t_x502_info, cbr) == 192);

#pragma pack(pop)

/// Records filled by a record-list function.
typedef t_x502_devrec* p_x502_devrec_array;
/// One serial-number slot of a serial list (not necessarily zero-terminated).
typedef char t_x502_serial_array[X502_SERIAL_SIZE];
typedef t_x502_serial_array* p_x502_serial_array;
static_assert(sizeof(t_x502_serial_array) == 32);

/// Functions of the common library, declared as it exports them.
namespace x502lib {
extern "C" {
/// A new connection handle, nil on failure.
X502_LIBAPI t_x502_hnd X502_CC X502_Create(void);
/// Releases a handle (closing its device first).
X502_LIBAPI int32_t X502_CC X502_Free(t_x502_hnd hnd);
/// Closes the device connection of a handle.
X502_LIBAPI int32_t X502_CC X502_Close(t_x502_hnd hnd);
/// Fills the description of the opened device.
X502_LIBAPI int32_t X502_CC X502_GetDevInfo(t_x502_hnd hnd, t_x502_info* info);
/// Zero-terminated 8-bit text of any error code.
X502_LIBAPI const char* X502_CC X502_GetErrorString(int32_t err);
/// Releases the library data of `size` records.
X502_LIBAPI int32_t X502_CC X502_FreeDevRecordList(t_x502_devrec* list, uint32_t size);
/// Number of logical channels of the configured ADC frame.
X502_LIBAPI int32_t X502_CC X502_GetLChannelCount(t_x502_hnd hnd, uint32_t* lch_cnt);
/// One ADC frame (one value per logical channel).
X502_LIBAPI int32_t X502_CC X502_AsyncGetAdcFrame(t_x502_hnd hnd, uint32_t flags, uint32_t tout, double* data);
/// Receives up to `size` words; result: words received or an error.
X502_LIBAPI int32_t X502_CC X502_Recv(t_x502_hnd hnd, uint32_t* buf, uint32_t size, uint32_t tout);
/// Sends up to `size` words; result: words sent or an error.
X502_LIBAPI int32_t X502_CC X502_Send(t_x502_hnd hnd, const uint32_t* buf, uint32_t size, uint32_t tout);
/// ADC values of `*size` received words; `*size` becomes the number of values.
X502_LIBAPI int32_t X502_CC X502_ProcessAdcData(t_x502_hnd hnd, const uint32_t* src, double* dest, uint32_t* size,
                                                uint32_t flags);
/// Splits received words into ADC values and digital-input words.
X502_LIBAPI int32_t X502_CC X502_ProcessData(t_x502_hnd hnd, const uint32_t* src, uint32_t size, uint32_t flags,
                                             double* adc_data, uint32_t* adc_data_size, uint32_t* din_data,
                                             uint32_t* din_data_size);
/// As X502_ProcessData, with the user words in a further array.
X502_LIBAPI int32_t X502_CC X502_ProcessDataWithUserExt(t_x502_hnd hnd, const uint32_t* src, uint32_t size,
                                                        uint32_t flags, double* adc_data, uint32_t* adc_data_size,
                                                        uint32_t* din_data, uint32_t* din_data_size,
                                                        uint32_t* usr_data, uint32_t* usr_data_size);
/// Output words for DAC and digital-output samples (nil sources are not used).
X502_LIBAPI int32_t X502_CC X502_PrepareData(t_x502_hnd hnd, const double* dac1, const double* dac2,
                                             const uint32_t* digout, uint32_t size, int32_t flags, uint32_t* out_buf);
/// Loads the signal processor's firmware from a file (8-bit name).
X502_LIBAPI int32_t X502_CC X502_BfLoadFirmware(t_x502_hnd hnd, const char* filename);
/// Reads words of the signal processor's memory.
X502_LIBAPI int32_t X502_CC X502_BfMemRead(t_x502_hnd hnd, uint32_t addr, uint32_t* regs, uint32_t size);
/// Writes words of the signal processor's memory.
X502_LIBAPI int32_t X502_CC X502_BfMemWrite(t_x502_hnd hnd, uint32_t addr, const uint32_t* regs, uint32_t size);
/// Runs a signal processor command and receives its reply.
X502_LIBAPI int32_t X502_CC X502_BfExecCmd(t_x502_hnd hnd, uint16_t cmd_code, uint32_t par, const uint32_t* snd_data,
                                           uint32_t snd_size, uint32_t* rcv_data, uint32_t rcv_size, uint32_t tout,
                                           uint32_t* recvd_size);
/// Reads bytes of the device's flash memory.
X502_LIBAPI int32_t X502_CC X502_FlashRead(t_x502_hnd hnd, uint32_t addr, uint8_t* data, uint32_t size);
/// Writes bytes of the device's flash memory.
X502_LIBAPI int32_t X502_CC X502_FlashWrite(t_x502_hnd hnd, uint32_t addr, const uint8_t* data, uint32_t size);
}
}  // namespace x502lib

// Functions without a wrapper are used under their own names.
using x502lib::X502_Close;
using x502lib::X502_Create;
using x502lib::X502_Free;
using x502lib::X502_GetDevInfo;
using x502lib::X502_GetLChannelCount;

/// Library text of an error code, as UTF-8.
std::string X502_GetErrorString(int32_t err);
/// Reads one ADC frame into `data` after checking it holds the channel count.
int32_t X502_AsyncGetAdcFrame(t_x502_hnd hnd, uint32_t flags, uint32_t tout, std::span<double> data);
/// Receives `size` words into `buf`.
int32_t X502_Recv(t_x502_hnd hnd, std::span<uint32_t> buf, uint32_t size, uint32_t tout);
/// Sends `size` words of `buf`.
int32_t X502_Send(t_x502_hnd hnd, std::span<const uint32_t> buf, uint32_t size, uint32_t tout);
/// ADC values of `size` words of `src` into `dest`; `size` becomes the number of values.
int32_t X502_ProcessAdcData(t_x502_hnd hnd, std::span<const uint32_t> src, std::span<double> dest, uint32_t& size,
                            uint32_t flags);
/// Splits `size` words of `src`; the size variables give the room in and the numbers filled out.
int32_t X502_ProcessData(t_x502_hnd hnd, std::span<const uint32_t> src, uint32_t size, uint32_t flags,
                         std::span<double> adc_data, uint32_t& adc_data_size, std::span<uint32_t> din_data,
                         uint32_t& din_data_size);
/// As X502_ProcessData, with the user words in `usr_data`.
int32_t X502_ProcessDataWithUserExt(t_x502_hnd hnd, std::span<const uint32_t> src, uint32_t size, uint32_t flags,
                                    std::span<double> adc_data, uint32_t& adc_data_size,
                                    std::span<uint32_t> din_data, uint32_t& din_data_size,
                                    std::span<uint32_t> usr_data, uint32_t& usr_data_size);
/// Output words for `size` samples. An empty source is not used (passed as nil); every
/// other source must hold `size` values and `out_buf` one word per sample of each source used.
int32_t X502_PrepareData(t_x502_hnd hnd, std::span<const double> dac1, std::span<const double> dac2,
                         std::span<const uint32_t> digout, uint32_t size, int32_t flags, std::span<uint32_t> out_buf);
/// Loads the signal processor's firmware; the name is passed in the 8-bit code page.
int32_t X502_BfLoadFirmware(t_x502_hnd hnd, const std::string& filename);
/// Reads `size` words of signal processor memory into `regs`.
int32_t X502_BfMemRead(t_x502_hnd hnd, uint32_t addr, std::span<uint32_t> regs, uint32_t size);
/// Writes `size` words of `regs` to signal processor memory.
int32_t X502_BfMemWrite(t_x502_hnd hnd, uint32_t addr, std::span<const uint32_t> regs, uint32_t size);
/// Runs a signal processor command; the reply lands in `rcv_data`, its length in `recvd_size`.
int32_t X502_BfExecCmd(t_x502_hnd hnd, uint16_t cmd_code, uint32_t par, std::span<const uint32_t> snd_data,
                       uint32_t snd_size, std::span<uint32_t> rcv_data, uint32_t rcv_size, uint32_t tout,
                       uint32_t& recvd_size);
/// Reads `size` flash bytes into `data`.
int32_t X502_FlashRead(t_x502_hnd hnd, uint32_t addr, std::span<uint8_t> data, uint32_t size);
/// Writes `size` bytes of `data` to flash.
int32_t X502_FlashWrite(t_x502_hnd hnd, uint32_t addr, std::span<const uint8_t> data, uint32_t size);
/// Releases the library data of the first `size` records (at most the array's length),
/// handing the library a copy; the caller discards its records afterwards.
int32_t X502_FreeDevRecordList(std::span<const t_x502_devrec> list, uint32_t size);
/// Releases the library data of one record.
int32_t X502_FreeDevRecordList(t_x502_devrec& rec);
