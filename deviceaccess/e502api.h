// Functions of the E-502 library: USB device lists and opening, network configuration
// and service records, controller commands; the imported functions and their wrappers.
#pragma once

#include "x502api.h"

/// A MAC address.
typedef uint8_t t_e502_mac_addr[6];
static_assert(sizeof(t_e502_mac_addr) == 6);

/// Width of an instance name buffer (UTF-8, zero-terminated).
inline constexpr size_t E502_INSTANCE_NAME_SIZE = 64;

/// Network configuration of an E-502, owned by the library.
struct st_e502_eth_config_state;
typedef st_e502_eth_config_state* t_e502_eth_config_hnd;
/// One E-502 found on the network, owned by the library.
struct st_e502_eth_svc_record;
typedef st_e502_eth_svc_record* t_e502_eth_svc_record_hnd;
/// A network search, owned by the library.
struct st_e502_eth_svc_browse_context;
typedef st_e502_eth_svc_browse_context* t_e502_eth_svc_browse_hnd;

/// Functions of the E-502 library, declared as it exports them.
namespace x502lib {
extern "C" {
/// Serial numbers of the E-502 modules on USB (slots may be nil with size 0); result: slots filled.
X502_LIBAPI int32_t X502_CC E502_UsbGetSerialList(t_x502_serial_array* serials, uint32_t size, uint32_t flags,
                                                  uint32_t* devcnt);
/// Records of the E-502 modules on USB (list may be nil with size 0); result: records filled.
X502_LIBAPI int32_t X502_CC E502_UsbGetDevRecordsList(t_x502_devrec* list, uint32_t size, uint32_t flags,
                                                      uint32_t* devcnt);
/// Connects the handle to the E-502 on USB with that zero-terminated 8-bit serial number.
X502_LIBAPI int32_t X502_CC E502_OpenUsb(t_x502_hnd hnd, const char* serial);
/// A new, empty network configuration; nil on failure.
X502_LIBAPI t_e502_eth_config_hnd X502_CC E502_EthConfigCreate(void);
/// Releases a network configuration.
X502_LIBAPI int32_t X502_CC E502_EthConfigFree(t_e502_eth_config_hnd cfg);
/// Instance name of a configuration into a 64-byte buffer (UTF-8, zero-terminated).
X502_LIBAPI int32_t X502_CC E502_EthConfigGetInstanceName(t_e502_eth_config_hnd cfg, char* name);
/// Sets the instance name of a configuration (UTF-8, zero-terminated).
X502_LIBAPI int32_t X502_CC E502_EthConfigSetInstanceName(t_e502_eth_config_hnd cfg, const char* name);
/// Sets the new password of a configuration (8-bit, zero-terminated).
X502_LIBAPI int32_t X502_CC E502_EthConfigSetNewPassword(t_e502_eth_config_hnd cfg, const char* new_passwd);
/// Instance name of a found module into a 64-byte buffer (UTF-8, zero-terminated).
X502_LIBAPI int32_t X502_CC E502_EthSvcRecordGetInstanceName(t_e502_eth_svc_record_hnd rec, char* name);
/// Serial number of a found module into a 32-byte buffer (8-bit, zero-terminated).
X502_LIBAPI int32_t X502_CC E502_EthSvcRecordGetDevSerial(t_e502_eth_svc_record_hnd rec, char* serial);
/// Releases a service record.
X502_LIBAPI int32_t X502_CC E502_EthSvcRecordFree(t_e502_eth_svc_record_hnd rec);
/// Runs a controller command: sends `snd_size` bytes, receives up to `rcv_size` bytes.
X502_LIBAPI int32_t X502_CC E502_CortexExecCmd(t_x502_hnd hnd, uint32_t cmd_code, uint32_t par,
                                               const uint8_t* snd_data, uint32_t snd_size, uint8_t* rcv_data,
                                               uint32_t rcv_size, uint32_t tout, uint32_t* recvd_size);
}
}  // namespace x502lib

using x502lib::E502_EthConfigCreate;
using x502lib::E502_EthConfigFree;
using x502lib::E502_EthSvcRecordFree;

/// Serial numbers of the E-502 modules on USB into `serials` (UTF-8); `devcnt` gets the number present.
int32_t E502_UsbGetSerialList(std::span<std::string> serials, uint32_t flags, uint32_t& devcnt);
/// Serial numbers of the E-502 modules on USB into `serials` (UTF-8).
int32_t E502_UsbGetSerialList(std::span<std::string> serials, uint32_t flags);
/// Records of the E-502 modules on USB into `list`; `devcnt` gets the number present.
int32_t E502_UsbGetDevRecordsList(std::span<t_x502_devrec> list, uint32_t flags, uint32_t& devcnt);
/// Records of the E-502 modules on USB into `list`.
int32_t E502_UsbGetDevRecordsList(std::span<t_x502_devrec> list, uint32_t flags);
/// Connects the handle to the E-502 on USB with that serial number (passed in the 8-bit code page).
int32_t E502_OpenUsb(t_x502_hnd hnd, const std::string& serial);
/// Instance name of a configuration; empty unless the library succeeds.
int32_t E502_EthConfigGetInstanceName(t_e502_eth_config_hnd cfg, std::string& name);
/// Instance name of a found module; empty unless the library succeeds.
int32_t E502_EthSvcRecordGetInstanceName(t_e502_eth_svc_record_hnd rec, std::string& name);
/// Serial number of a found module (from the 8-bit code page); empty unless the library succeeds.
int32_t E502_EthSvcRecordGetDevSerial(t_e502_eth_svc_record_hnd rec, std::string& serial);
/// Sets the instance name of a configuration (passed as UTF-8).
int32_t E502_EthConfigSetInstanceName(t_e502_eth_config_hnd cfg, const std::string& name);
/// Sets the new password of a configuration (passed in the 8-bit code page).
int32_t E502_EthConfigSetNewPassword(t_e502_eth_config_hnd cfg, const std::string& new_passwd);
/// Runs a controller command; the reply lands in `rcv_data`, its length in `recvd_size`.
int32_t E502_CortexExecCmd(t_x502_hnd hnd, uint32_t cmd_code, uint32_t par, std::span<const uint8_t> snd_data,
                           uint32_t snd_size, std::span<uint8_t> rcv_data, uint32_t rcv_size, uint32_t tout,
                           uint32_t& recvd_size);
