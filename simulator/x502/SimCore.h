// The simulated family in one place: device registry, handles, record data, network
// objects, counters. It lives in libx502api.so; the exports of all three libraries are
// thin calls into it, each naming itself so that calls are counted and failures can be
// injected per function. Every operation takes the registry lock and returns a code;
// nothing throws out of it.
#pragma once

#include "SimExport.h"

#define X502SIM_INTERNAL __attribute__((visibility("default")))

namespace x502sim {

/// Device family a list or an open asks for (X502SIM_KIND_*).
using Kind = int32_t;

X502SIM_INTERNAL t_x502_hnd Create(const char* fn);
X502SIM_INTERNAL int32_t Free(const char* fn, t_x502_hnd hnd);
X502SIM_INTERNAL int32_t Close(const char* fn, t_x502_hnd hnd);
X502SIM_INTERNAL int32_t GetDevInfo(const char* fn, t_x502_hnd hnd, t_x502_info* info);
X502SIM_INTERNAL const char* GetErrorString(const char* fn, int32_t err);
X502SIM_INTERNAL int32_t FreeDevRecordList(const char* fn, t_x502_devrec* list, uint32_t size);
X502SIM_INTERNAL int32_t GetLChannelCount(const char* fn, t_x502_hnd hnd, uint32_t* lch_cnt);
X502SIM_INTERNAL int32_t AsyncGetAdcFrame(const char* fn, t_x502_hnd hnd, uint32_t flags, uint32_t tout, double* data);
X502SIM_INTERNAL int32_t Recv(const char* fn, t_x502_hnd hnd, uint32_t* buf, uint32_t size, uint32_t tout);
X502SIM_INTERNAL int32_t Send(const char* fn, t_x502_hnd hnd, const uint32_t* buf, uint32_t size, uint32_t tout);
X502SIM_INTERNAL int32_t ProcessAdcData(const char* fn, t_x502_hnd hnd, const uint32_t* src, double* dest,
                                        uint32_t* size, uint32_t flags);
/// ProcessData and ProcessDataWithUserExt (the user array and its size nil for the former).
X502SIM_INTERNAL int32_t ProcessData(const char* fn, t_x502_hnd hnd, const uint32_t* src, uint32_t size,
                                     uint32_t flags, double* adc_data, uint32_t* adc_data_size, uint32_t* din_data,
                                     uint32_t* din_data_size, uint32_t* usr_data, uint32_t* usr_data_size);
X502SIM_INTERNAL int32_t PrepareData(const char* fn, t_x502_hnd hnd, const double* dac1, const double* dac2,
                                     const uint32_t* digout, uint32_t size, int32_t flags, uint32_t* out_buf);
X502SIM_INTERNAL int32_t BfLoadFirmware(const char* fn, t_x502_hnd hnd, const char* filename);
X502SIM_INTERNAL int32_t BfMemRead(const char* fn, t_x502_hnd hnd, uint32_t addr, uint32_t* regs, uint32_t size);
X502SIM_INTERNAL int32_t BfMemWrite(const char* fn, t_x502_hnd hnd, uint32_t addr, const uint32_t* regs,
                                    uint32_t size);
X502SIM_INTERNAL int32_t BfExecCmd(const char* fn, t_x502_hnd hnd, uint16_t cmd_code, uint32_t par,
                                   const uint32_t* snd_data, uint32_t snd_size, uint32_t* rcv_data, uint32_t rcv_size,
                                   uint32_t tout, uint32_t* recvd_size);
X502SIM_INTERNAL int32_t FlashRead(const char* fn, t_x502_hnd hnd, uint32_t addr, uint8_t* data, uint32_t size);
X502SIM_INTERNAL int32_t FlashWrite(const char* fn, t_x502_hnd hnd, uint32_t addr, const uint8_t* data,
                                    uint32_t size);

/// Serial list of the present devices of a family (E-502: USB only).
X502SIM_INTERNAL int32_t GetSerialList(const char* fn, Kind kind, t_x502_serial_array* serials, uint32_t size,
                                       uint32_t flags, uint32_t* devcnt);
/// Record list of the present devices of a family (E-502: USB only).
X502SIM_INTERNAL int32_t GetDevRecordsList(const char* fn, Kind kind, t_x502_devrec* list, uint32_t size,
                                           uint32_t flags, uint32_t* devcnt);
/// Attaches the device of a family (E-502: USB only) with that serial number to a handle.
X502SIM_INTERNAL int32_t Open(const char* fn, Kind kind, t_x502_hnd hnd, const char* serial);

X502SIM_INTERNAL t_e502_eth_config_hnd EthConfigCreate(const char* fn);
X502SIM_INTERNAL int32_t EthConfigFree(const char* fn, t_e502_eth_config_hnd cfg);
X502SIM_INTERNAL int32_t EthConfigGetInstanceName(const char* fn, t_e502_eth_config_hnd cfg, char* name);
X502SIM_INTERNAL int32_t EthConfigSetInstanceName(const char* fn, t_e502_eth_config_hnd cfg, const char* name);
X502SIM_INTERNAL int32_t EthConfigSetNewPassword(const char* fn, t_e502_eth_config_hnd cfg, const char* passwd);
X502SIM_INTERNAL int32_t EthSvcRecordGetInstanceName(const char* fn, t_e502_eth_svc_record_hnd rec, char* name);
X502SIM_INTERNAL int32_t EthSvcRecordGetDevSerial(const char* fn, t_e502_eth_svc_record_hnd rec, char* serial);
X502SIM_INTERNAL int32_t EthSvcRecordFree(const char* fn, t_e502_eth_svc_record_hnd rec);
X502SIM_INTERNAL int32_t CortexExecCmd(const char* fn, t_x502_hnd hnd, uint32_t cmd_code, uint32_t par,
                                       const uint8_t* snd_data, uint32_t snd_size, uint8_t* rcv_data,
                                       uint32_t rcv_size, uint32_t tout, uint32_t* recvd_size);

}  // namespace x502sim
