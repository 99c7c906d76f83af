// Exports of libe502api.so: the E-502 USB lists and opening, network configuration and
// service records, controller commands.
#include "SimCore.h"

namespace x502lib {
extern "C" {

// The first argument is the key under which the core counts this call and looks up a failure
// queued by x502sim_FailNext, so it must match the exported name exactly. The kind constant limits
// the list to E-502 devices, and the core lists only those plugged in on USB.
int32_t X502_CC E502_UsbGetSerialList(t_x502_serial_array* serials, uint32_t size, uint32_t flags, uint32_t* devcnt)
{
    return x502sim::GetSerialList("E502_UsbGetSerialList", X502SIM_KIND_E502, serials, size, flags, devcnt);
}

int32_t X502_CC E502_UsbGetDevRecordsList(t_x502_devrec* list, uint32_t size, uint32_t flags, uint32_t* devcnt)
{
    return x502sim::GetDevRecordsList("E502_UsbGetDevRecordsList", X502SIM_KIND_E502, list, size, flags, devcnt);
}

// Shares the core Open with L502_Open, and only the kind differs. An Ethernet E-502 with this
// serial is not attached here, and a successful open adds to the opens counter.
int32_t X502_CC E502_OpenUsb(t_x502_hnd hnd, const char* serial)
{
    return x502sim::Open("E502_OpenUsb", X502SIM_KIND_E502, hnd, serial);
}

// Returns a handle rather than a code, so a failure injected under this name makes it return nil.
// The configs_created counter follows these calls.
t_e502_eth_config_hnd X502_CC E502_EthConfigCreate(void)
{
    return x502sim::EthConfigCreate("E502_EthConfigCreate");
}

int32_t X502_CC E502_EthConfigFree(t_e502_eth_config_hnd cfg)
{
    return x502sim::EthConfigFree("E502_EthConfigFree", cfg);
}

int32_t X502_CC E502_EthConfigGetInstanceName(t_e502_eth_config_hnd cfg, char* name)
{
    return x502sim::EthConfigGetInstanceName("E502_EthConfigGetInstanceName", cfg, name);
}

int32_t X502_CC E502_EthConfigSetInstanceName(t_e502_eth_config_hnd cfg, const char* name)
{
    return x502sim::EthConfigSetInstanceName("E502_EthConfigSetInstanceName", cfg, name);
}

int32_t X502_CC E502_EthConfigSetNewPassword(t_e502_eth_config_hnd cfg, const char* new_passwd)
{
    return x502sim::EthConfigSetNewPassword("E502_EthConfigSetNewPassword", cfg, new_passwd);
}

int32_t X502_CC E502_EthSvcRecordGetInstanceName(t_e502_eth_svc_record_hnd rec, char* name)
{
    return x502sim::EthSvcRecordGetInstanceName("E502_EthSvcRecordGetInstanceName", rec, name);
}

int32_t X502_CC E502_EthSvcRecordGetDevSerial(t_e502_eth_svc_record_hnd rec, char* serial)
{
    return x502sim::EthSvcRecordGetDevSerial("E502_EthSvcRecordGetDevSerial", rec, serial);
}

int32_t X502_CC E502_EthSvcRecordFree(t_e502_eth_svc_record_hnd rec)
{
    return x502sim::EthSvcRecordFree("E502_EthSvcRecordFree", rec);
}

// The command code is 32 bits wide and the payloads are bytes here, whereas BfExecCmd takes a
// 16-bit code and 32-bit words. Both report the received amount through recvd_size.
int32_t X502_CC E502_CortexExecCmd(t_x502_hnd hnd, uint32_t cmd_code, uint32_t par, const uint8_t* snd_data,
                                   uint32_t snd_size, uint8_t* rcv_data, uint32_t rcv_size, uint32_t tout,
                                   uint32_t* recvd_size)
{
    return x502sim::CortexExecCmd("E502_CortexExecCmd", hnd, cmd_code, par, snd_data, snd_size, rcv_data, rcv_size,
                                  tout, recvd_size);
}

}  // extern "C"
}  // namespace x502lib
