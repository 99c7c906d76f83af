/* Control interface of the simulated L-502/E-502 libraries, exported by libx502api.so:
   devices to plug and unplug, injected failures, counters for tests and demos.
   Texts of devices (names, serial numbers) are 8-bit (Windows-1251) bytes, as the
   libraries keep them; instance names are UTF-8. */
#ifndef X502_SIM_H
#define X502_SIM_H

#include <stdint.h>

#if defined(__GNUC__)
#define X502SIM_API __attribute__((visibility("default")))
#else
#define X502SIM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes of the simulated libraries; X502_GetErrorString gives their texts. */
enum {
    X502SIM_ERR_OK = 0,
    X502SIM_ERR_INVALID_HANDLE = -1,
    X502SIM_ERR_MEMORY_ALLOC = -2,
    X502SIM_ERR_ALREADY_OPENED = -3,
    X502SIM_ERR_DEVICE_NOT_FOUND = -4,
    X502SIM_ERR_DEVICE_BUSY = -5,
    X502SIM_ERR_DEVICE_OPEN = -6,
    X502SIM_ERR_INVALID_POINTER = -7,
    X502SIM_ERR_DEVICE_NOT_OPENED = -8,
    X502SIM_ERR_DEVICE_DISCONNECTED = -9,
    X502SIM_ERR_INVALID_ARGUMENT = -10,
    X502SIM_ERR_UNSUPPORTED_DEVICE = -11,
    X502SIM_ERR_DAC_NOT_PRESENT = -12,
    X502SIM_ERR_BF_NOT_PRESENT = -13,
    X502SIM_ERR_BF_NOT_LOADED = -14,
    X502SIM_ERR_FIRMWARE_FILE = -15,
    X502SIM_ERR_BF_ADDRESS = -16,
    X502SIM_ERR_FLASH_ADDRESS = -17,
    X502SIM_ERR_INVALID_DEVREC = -18,
    X502SIM_ERR_INSUFFICIENT_ARRAY_SIZE = -19,
    X502SIM_ERR_INVALID_CONFIG_HANDLE = -20,
    X502SIM_ERR_INVALID_SVC_RECORD_HANDLE = -21,
    X502SIM_ERR_TEXT_TOO_LONG = -22,
    X502SIM_ERR_DUPLICATE_SERIAL = -23,
    X502SIM_ERR_LAST = -23
};

/* Device kinds and interfaces; the interface is also the `iface` of a device record. */
enum { X502SIM_KIND_L502 = 1, X502SIM_KIND_E502 = 2 };
enum { X502SIM_IFACE_PCI = 1, X502SIM_IFACE_USB = 2, X502SIM_IFACE_ETH = 3 };

/* Flag of the serial and record lists: leave out devices that a handle holds open. */
#define X502SIM_GETDEVS_FLAGS_ONLY_NOT_OPENED 0x1u
/* Flag of X502_ProcessAdcData, X502_ProcessData and X502_AsyncGetAdcFrame: values in volts, else codes. */
#define X502SIM_PROC_FLAGS_VOLT 0x1u
/* Flag of X502_PrepareData: DAC values in volts, else codes. */
#define X502SIM_DAC_FLAGS_VOLT 0x1

/* Received words: the top two bits give the kind. */
#define X502SIM_WORD_KIND_MASK 0xC0000000u
#define X502SIM_WORD_ADC 0x00000000u  /* signed 24-bit ADC code in bits 23..0 */
#define X502SIM_WORD_DIN 0x80000000u  /* digital inputs in bits 17..0 */
#define X502SIM_WORD_USER 0xC0000000u /* user word, handed over whole */
/* ADC code of +10 V. */
#define X502SIM_ADC_CODE_10V 6000000
/* Output words of X502_PrepareData: the top four bits give the kind. */
#define X502SIM_OUT_DAC1 0x10000000u /* signed 16-bit code in bits 15..0 */
#define X502SIM_OUT_DAC2 0x20000000u
#define X502SIM_OUT_DOUT 0x30000000u /* digital outputs in bits 17..0 */
/* DAC code of +5 V. */
#define X502SIM_DAC_CODE_5V 30000

/* Sizes of the simulated memories. */
#define X502SIM_FLASH_SIZE 0x10000u /* bytes */
#define X502SIM_BF_MEM_WORDS 0x1000u

/* A device to plug in. */
typedef struct x502sim_device {
    int32_t kind;              /* X502SIM_KIND_L502 or X502SIM_KIND_E502 */
    int32_t iface;             /* E-502: X502SIM_IFACE_USB or X502SIM_IFACE_ETH; ignored for the L-502 */
    const char* name;          /* 8-bit text, at most 32 bytes */
    const char* serial;        /* 8-bit text, 1 to 32 bytes, unique among the devices present */
    uint32_t devflags;         /* bit 0 DAC, bit 1 GAL, bit 2 signal processor */
    uint8_t board_rev;
    const char* instance_name; /* UTF-8, at most 63 bytes, Ethernet E-502; NULL: empty */
} x502sim_device;

/* Counters since the last reset. */
typedef struct x502sim_counters {
    uint64_t handles_created;    /* X502_Create */
    uint64_t handles_freed;      /* X502_Free */
    uint64_t opens;              /* successful L502_Open and E502_OpenUsb */
    uint64_t closes;             /* connections ended by X502_Close or X502_Free */
    uint64_t records_handed_out; /* records filled with library data by the record lists */
    uint64_t records_freed;      /* record data released by X502_FreeDevRecordList */
    uint64_t records_rejected;   /* records X502_FreeDevRecordList did not know (freed before, or forged) */
    uint64_t configs_created;    /* E502_EthConfigCreate */
    uint64_t configs_freed;      /* E502_EthConfigFree */
    uint64_t svc_records_created;
    uint64_t svc_records_freed;  /* E502_EthSvcRecordFree */
} x502sim_counters;

/* Back to the default set (L-502 "L502" 5T123456 with DAC, rev. 1; E-502 "E502"
   5E654321 on USB with DAC, rev. 1); zeroes counters and call counts, drops pending
   failures. Objects handed out before stay valid. */
X502SIM_API void x502sim_Reset(void);
/* Unplugs every device. */
X502SIM_API void x502sim_RemoveAllDevices(void);
/* Plugs a device in; 0 or a negative error code. */
X502SIM_API int32_t x502sim_AddDevice(const x502sim_device* dev);
/* Unplugs the device with that serial number; a handle holding it open then gets
   X502SIM_ERR_DEVICE_DISCONNECTED. 0 or X502SIM_ERR_DEVICE_NOT_FOUND. */
X502SIM_API int32_t x502sim_RemoveDevice(const char* serial);
/* Sets the number of logical channels of a device's ADC frame (1 by default). */
X502SIM_API int32_t x502sim_SetLChannelCount(const char* serial, uint32_t count);
/* The next call of the named library function (e.g. "L502_Open") fails with `code`;
   functions that return a handle return nil instead. */
X502SIM_API void x502sim_FailNext(const char* function, int32_t code);
/* Calls of the named library function since the last reset. */
X502SIM_API uint64_t x502sim_CallCount(const char* function);
/* Copies the counters. */
X502SIM_API void x502sim_GetCounters(x502sim_counters* counters);
/* Service record of the Ethernet E-502 with that serial number, as a network search
   would find it; NULL if there is none. Freed with E502_EthSvcRecordFree. */
X502SIM_API struct st_e502_eth_svc_record* x502sim_MakeEthSvcRecord(const char* serial);

#ifdef __cplusplus
}
#endif

#endif
