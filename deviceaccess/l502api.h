// Functions of the L-502 library: records under the L-502 names, the imported library
// functions and their wrappers.
#pragma once

#include "x502api.h"

#pragma pack(push, 1)

/// Calibration coefficient pair, L-502 name of t_x502_cbr_coef.
struct t_l502_cbr_coef {
    double offs;
    double k;
};
static_assert(sizeof(t_l502_cbr_coef) == 16);
static_assert(offsetof(t_l502_cbr_coef, offs) == 0);
static_assert(offsetof(t_l502_cbr_coef, k) == 8);

/// Calibration block, L-502 name of t_x502_cbr.
struct t_l502_cbr {
    t_l502_cbr_coef adc[6];
    uint32_t res1[64];
    t_l502_cbr_coef dac[2];
    uint32_t res2[20];
};
static_assert(sizeof(t_l502_cbr) == 464);
static_assert(offsetof(t_l502_cbr, adc) == 0);
static_assert(offsetof(t_l502_cbr, res1) == 96);
static_assert(offsetof(t_l502_cbr, dac) == 352);
static_assert(offsetof(t_l502_cbr, res2) == 384);

/// Device description, L-502 layout of t_x502_info.
struct t_l502_info {
    char name[X502_DEVNAME_SIZE];
    char serial[X502_SERIAL_SIZE];
    uint32_t devflags;
    uint16_t fpga_ver;
    uint8_t plda_ver;
    uint8_t res[121];
    t_l502_cbr cbr;
};
static_assert(sizeof(t_l502_info) == 656);
static_assert(offsetof(t_l502_info, name) == 0);
static_assert(offsetof(t_l502_info, serial) == 32);
static_assert(offsetof(t_l502_info, devflags) == 64);
static_assert(offsetof(t_l502_info, fpga_ver) == 68);
static_assert(offsetof(t_l502_info, plda_ver) == 70);
static_assert(offsetof(t_l502_info, res) == 71);
static_assert(offsetof(t_l502_info, cbr) == 192);

#pragma pack(pop)

/// Functions of the L-502 library, declared as it exports them.
namespace x502lib {
extern "C" {
/// Serial numbers of the L-502 boards present (slots may be nil with size 0); result: slots filled.
X502_LIBAPI int32_t X502_CC L502_GetSerialList(t_x502_serial_array* serials, uint32_t size, uint32_t flags,
                                               uint32_t* devcnt);
/// Records of the L-502 boards present (list may be nil with size 0); result: records filled.
X502_LIBAPI int32_t X502_CC L502_GetDevRecordsList(t_x502_devrec* list, uint32_t size, uint32_t flags,
                                                   uint32_t* devcnt);
/// Connects the handle to the L-502 with that zero-terminated 8-bit serial number.
X502_LIBAPI int32_t X502_CC L502_Open(t_x502_hnd hnd, const char* serial);
// The functions below do what their X502_ namesakes do.
X502_LIBAPI const char* X502_CC L502_GetErrorString(int32_t err);
X502_LIBAPI int32_t X502_CC L502_GetLChannelCount(t_x502_hnd hnd, uint32_t* lch_cnt);
X502_LIBAPI int32_t X502_CC L502_AsyncGetAdcFrame(t_x502_hnd hnd, uint32_t flags, uint32_t tout, double* data);
X502_LIBAPI int32_t X502_CC L502_Recv(t_x502_hnd hnd, uint32_t* buf, uint32_t size, uint32_t tout);
X502_LIBAPI int32_t X502_CC L502_Send(t_x502_hnd hnd, const uint32_t* buf, uint32_t size, uint32_t tout);
X502_LIBAPI int32_t X502_CC L502_ProcessAdcData(t_x502_hnd hnd, const uint32_t* src, double* dest, uint32_t* size,
                                                uint32_t flags);
X502_LIBAPI int32_t X502_CC L502_ProcessData(t_x502_hnd hnd, const uint32_t* src, uint32_t size, uint32_t flags,
                                             double* adc_data, uint32_t* adc_data_size, uint32_t* din_data,
                                             uint32_t* din_data_size);
X502_LIBAPI int32_t X502_CC L502_ProcessDataWithUserExt(t_x502_hnd hnd, const uint32_t* src, uint32_t size,
                                                        uint32_t flags, double* adc_data, uint32_t* adc_data_size,
                                                        uint32_t* din_data, uint32_t* din_data_size,
                                                        uint32_t* usr_data, uint32_t* usr_data_size);
X502_LIBAPI int32_t X502_CC L502_PrepareData(t_x502_hnd hnd, const double* dac1, const double* dac2,
                                             const uint32_t* digout, uint32_t size, int32_t flags, uint32_t* out_buf);
X502_LIBAPI int32_t X502_CC L502_BfLoadFirmware(t_x502_hnd hnd, const char* filename);
X502_LIBAPI int32_t X502_CC L502_BfMemRead(t_x502_hnd hnd, uint32_t addr, uint32_t* regs, uint32_t size);
X502_LIBAPI int32_t X502_CC L502_BfMemWrite(t_x502_hnd hnd, uint32_t addr, const uint32_t* regs, uint32_t size);
X502_LIBAPI int32_t X502_CC L502_BfExecCmd(t_x502_hnd hnd, uint16_t cmd_code, uint32_t par, const uint32_t* snd_data,
                                           uint32_t snd_size, uint32_t* rcv_data, uint32_t rcv_size, uint32_t tout,
                                           uint32_t* recvd_size);
X502_LIBAPI int32_t X502_CC L502_FlashRead(t_x502_hnd hnd, uint32_t addr, uint8_t* data, uint32_t size);
X502_LIBAPI int32_t X502_CC L502_FlashWrite(t_x502_hnd hnd, uint32_t addr, const uint8_t* data, uint32_t size);
}
}  // namespace x502lib

using x502lib::L502_GetLChannelCount;

/// Serial numbers of the L-502 boards into `serials` (UTF-8); `devcnt` gets the number present.
int32_t L502_GetSerialList(std::span<std::string> serials, uint32_t flags, uint32_t& devcnt);
/// Serial numbers of the L-502 boards into `serials` (UTF-8).
int32_t L502_GetSerialList(std::span<std::string> serials, uint32_t flags);
/// Records of the L-502 boards into `list`; `devcnt` gets the number present.
int32_t L502_GetDevRecordsList(std::span<t_x502_devrec> list, uint32_t flags, uint32_t& devcnt);
/// Records of the L-502 boards into `list`.
int32_t L502_GetDevRecordsList(std::span<t_x502_devrec> list, uint32_t flags);
/// Connects the handle to the L-502 with that serial number (passed in the 8-bit code page).
int32_t L502_Open(t_x502_hnd hnd, const std::string& serial);

/// Library text of an error code, as UTF-8.
std::string L502_GetErrorString(int32_t err);
/// Reads one ADC frame into `data` after checking it holds the channel count.
int32_t L502_AsyncGetAdcFrame(t_x502_hnd hnd, uint32_t flags, uint32_t tout, std::span<double> data);
/// Receives `size` words into `buf`.
int32_t L502_Recv(t_x502_hnd hnd, std::span<uint32_t> buf, uint32_t size, uint32_t tout);
/// Sends `size` words of `buf`.
int32_t L502_Send(t_x502_hnd hnd, std::span<const uint32_t> buf, uint32_t size, uint32_t tout);
/// ADC values of `size` words of `src` into `dest`; `size` becomes the number of values.
int32_t L502_ProcessAdcData(t_x502_hnd hnd, std::span<const uint32_t> src, std::span<double> dest, uint32_t& size,
                            uint32_t flags);
/// Splits `size` words of `src`; the size variables give the room in and the numbers filled out.
int32_t L502_ProcessData(t_x502_hnd hnd, std::span<const uint32_t> src, uint32_t size, uint32_t flags,
                         std::span<double> adc_data, uint32_t& adc_data_size, std::span<uint32_t> din_data,
                         uint32_t& din_data_size);
/// As L502_ProcessData, with the user words in `usr_data`.
int32_t L502_ProcessDataWithUserExt(t_x502_hnd hnd, std::span<const uint32_t> src, uint32_t size, uint32_t flags,
                                    std::span<double> adc_data, uint32_t& adc_data_size,
                                    std::span<uint32_t> din_data, uint32_t& din_data_size,
                                    std::span<uint32_t> usr_data, uint32_t& usr_data_size);
/// Output words for `size` samples; the arrays are checked as by X502_PrepareData.
int32_t L502_PrepareData(t_x502_hnd hnd, std::span<const double> dac1, std::span<const double> dac2,
                         std::span<const uint32_t> digout, uint32_t size, int32_t flags, std::span<uint32_t> out_buf);
/// Loads the signal processor's firmware; the name is passed in the 8-bit code page.
int32_t L502_BfLoadFirmware(t_x502_hnd hnd, const std::string& filename);
/// Reads `size` words of signal processor memory into `regs`.
int32_t L502_BfMemRead(t_x502_hnd hnd, uint32_t addr, std::span<uint32_t> regs, uint32_t size);
/// Writes `size` words of `regs` to signal processor memory.
int32_t L502_BfMemWrite(t_x502_hnd hnd, uint32_t addr, std::span<const uint32_t> regs, uint32_t size);
/// Runs a signal processor command; the reply lands in `rcv_data`, its length in `recvd_size`.
int32_t L502_BfExecCmd(t_x502_hnd hnd, uint16_t cmd_code, uint32_t par, std::span<const uint32_t> snd_data,
                       uint32_t snd_size, std::span<uint32_t> rcv_data, uint32_t rcv_size, uint32_t tout,
                       uint32_t& recvd_size);
/// Reads `size` flash bytes into `data`.
int32_t L502_FlashRead(t_x502_hnd hnd, uint32_t addr, std::span<uint8_t> data, uint32_t size);
/// Writes `size` bytes of `data` to flash.
int32_t L502_FlashWrite(t_x502_hnd hnd, uint32_t addr, std::span<const uint8_t> data, uint32_t size);
