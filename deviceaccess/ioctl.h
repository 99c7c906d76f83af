// Records exchanged with the driver library. Packed, little-endian; every offset
// that the components or the simulator read or write is checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

/// Slot parameters; only the board type is used.
struct SLOT_PAR {
    uint32_t Reserved0[9];
    uint32_t BoardType;  ///< 31 = E14-140, 19 = L-791
    uint32_t Reserved1[10];
};
static_assert(sizeof(SLOT_PAR) == 80);
static_assert(offsetof(SLOT_PAR, BoardType) == 36);

/// Board types reported in SLOT_PAR::BoardType.
inline constexpr uint32_t BOARD_TYPE_L791 = 19;
inline constexpr uint32_t BOARD_TYPE_E140 = 31;

/// Head of every request record (stream parameters, single I/O).
struct DAQ_PAR {
    uint32_t ParamKind;  ///< 1 ADC stream, 2 DAC stream; the request kind in ASYNC_PAR
    uint32_t HeaderAux;
    uint32_t PageSize;
    uint32_t PageCount;
};
static_assert(sizeof(DAQ_PAR) == 16);
static_assert(offsetof(DAQ_PAR, ParamKind) == 0);
static_assert(offsetof(DAQ_PAR, HeaderAux) == 4);
static_assert(offsetof(DAQ_PAR, PageSize) == 8);
static_assert(offsetof(DAQ_PAR, PageCount) == 12);

/// Single I/O request kinds (ASYNC_PAR head ParamKind).
enum : uint32_t {
    ASYNC_DIO_ENABLE = 4,   ///< digital outputs enable, Mode = 1/0
    ASYNC_ADC_SAMPLE = 6,   ///< one ADC sample of control word Chn[0]
    ASYNC_DIO_READ = 7,     ///< read digital inputs into Data[0]
    ASYNC_DIO_WRITE = 8,    ///< write digital outputs from Data[0]
    ASYNC_DAC_WRITE = 9,    ///< write DAC output(s)
};

/// Single (non-streamed) I/O request.
struct ASYNC_PAR {
    DAQ_PAR Head;
    double Rate;
    uint32_t NCh;
    uint32_t Reserved;
    uint32_t Chn[128];  ///< [0]: control word (kind 6); L-791 kind 9: [0], [1] channel flags
    int32_t Data[128];  ///< [0]: sample, input or output word, DAC code of channel 0; [1]: DAC code of channel 1
    uint32_t Mode;      ///< kind 4: enable; kind 9 (E14-140): channel 0, 1 or 2 = both
};
static_assert(sizeof(ASYNC_PAR) == 1060);
static_assert(offsetof(ASYNC_PAR, Head) == 0);
static_assert(offsetof(ASYNC_PAR, Chn) == 32);
static_assert(offsetof(ASYNC_PAR, Chn) + 4 == 36);
static_assert(offsetof(ASYNC_PAR, Data) == 544);
static_assert(offsetof(ASYNC_PAR, Data) + 4 == 548);
static_assert(offsetof(ASYNC_PAR, Mode) == 1056);

/// ADC stream parameters (E14-140: ADC_PAR_0; L-791: ADC_PAR_1, same layout).
struct ADC_PAR_0 {
    DAQ_PAR Head;           ///< ParamKind 1; HeaderAux (L-791: 1); PageSize; PageCount
    uint32_t Cyclic;        ///< 16
    double Rate;            ///< 20, kHz
    double Period;          ///< 28, ms, written back by the driver
    uint32_t Reserved[6];   ///< 36..59
    uint32_t SyncType;      ///< 60
    uint32_t SyncEdge;      ///< 64
    uint32_t SyncFalling;   ///< 68
    uint32_t SyncChannel;   ///< 72
    int32_t SyncThreshold;  ///< 76
    uint32_t ChannelCount;  ///< 80
    uint32_t Channels[128]; ///< 84
    uint32_t Enable1;       ///< 596
    uint32_t Enable2;       ///< 600
};
using ADC_PAR_1 = ADC_PAR_0;
static_assert(sizeof(ADC_PAR_0) == 604);
static_assert(offsetof(ADC_PAR_0, Head) == 0);
static_assert(offsetof(ADC_PAR_0, Cyclic) == 16);
static_assert(offsetof(ADC_PAR_0, Rate) == 20);
static_assert(offsetof(ADC_PAR_0, Period) == 28);
static_assert(offsetof(ADC_PAR_0, SyncType) == 60);
static_assert(offsetof(ADC_PAR_0, SyncEdge) == 64);
static_assert(offsetof(ADC_PAR_0, SyncFalling) == 68);
static_assert(offsetof(ADC_PAR_0, SyncChannel) == 72);
static_assert(offsetof(ADC_PAR_0, SyncThreshold) == 76);
static_assert(offsetof(ADC_PAR_0, ChannelCount) == 80);
static_assert(offsetof(ADC_PAR_0, Channels) == 84);
static_assert(offsetof(ADC_PAR_0, Enable1) == 596);
static_assert(offsetof(ADC_PAR_0, Enable2) == 600);

/// E14-140 DAC stream parameters.
struct DAC_PAR_0 {
    DAQ_PAR Head;        ///< ParamKind 2; PageSize words per step; PageCount steps
    uint32_t DacAux;     ///< 16
    double Rate;         ///< 20, kHz; the settled rate after the driver call
    uint32_t Reserved0;  ///< 28
    uint32_t Enable1;    ///< 32
    uint32_t Enable2;    ///< 36
    uint32_t Reserved1;  ///< 40
};
static_assert(sizeof(DAC_PAR_0) == 44);
static_assert(offsetof(DAC_PAR_0, DacAux) == 16);
static_assert(offsetof(DAC_PAR_0, Rate) == 20);
static_assert(offsetof(DAC_PAR_0, Enable1) == 32);
static_assert(offsetof(DAC_PAR_0, Enable2) == 36);

/// L-791 DAC stream parameters.
struct DAC_PAR_1 {
    DAQ_PAR Head;
    uint32_t DacAux;     ///< 16
    double Rate;         ///< 20, kHz
    uint32_t Reserved0;  ///< 28
    uint32_t Enable1;    ///< 32
    uint32_t Enable2;    ///< 36
};
static_assert(sizeof(DAC_PAR_1) == 40);
static_assert(offsetof(DAC_PAR_1, DacAux) == 16);
static_assert(offsetof(DAC_PAR_1, Rate) == 20);
static_assert(offsetof(DAC_PAR_1, Enable1) == 32);
static_assert(offsetof(DAC_PAR_1, Enable2) == 36);

/// E14-140 flash descriptor.
struct PLATA_DESCR_E140 {
    char SerNum[9];        ///< 0
    char BrdName[11];      ///< 9
    char Rev;              ///< 20
    char DspType[11];      ///< 21
    uint8_t IsDacPresent;  ///< 32, non-zero = DAC fitted
    uint32_t Quartz;       ///< 33, unaligned
    uint8_t Reserved0[3];  ///< 37
    float KoefADC[8];      ///< 40: offsets of ranges 0-3, then scales
    float KoefDAC[4];      ///< 72: offsets of channels 0-1, then scales
    uint8_t Reserved1[40]; ///< 88
};
static_assert(sizeof(PLATA_DESCR_E140) == 128);
static_assert(offsetof(PLATA_DESCR_E140, SerNum) == 0);
static_assert(offsetof(PLATA_DESCR_E140, BrdName) == 9);
static_assert(offsetof(PLATA_DESCR_E140, Rev) == 20);
static_assert(offsetof(PLATA_DESCR_E140, DspType) == 21);
static_assert(offsetof(PLATA_DESCR_E140, IsDacPresent) == 32);
static_assert(offsetof(PLATA_DESCR_E140, Quartz) == 33);
static_assert(offsetof(PLATA_DESCR_E140, KoefADC) == 40);
static_assert(offsetof(PLATA_DESCR_E140, KoefDAC) == 72);

/// L-791 flash descriptor.
struct PLATA_DESCR_L791 {
    uint16_t CRC;           ///< 0
    char SerNum[16];        ///< 2
    char BrdName[16];       ///< 18
    char Rev;               ///< 34
    char DspType[5];        ///< 35
    uint32_t Quartz;        ///< 40
    uint16_t IsDacPresent;  ///< 44, DAC fitted when the low byte is non-zero
    float KoefADC[16];      ///< 46: offsets of ranges 0-7, then scales
    float KoefDAC[4];       ///< 110
    uint8_t Reserved[2];    ///< 126
};
static_assert(sizeof(PLATA_DESCR_L791) == 128);
static_assert(offsetof(PLATA_DESCR_L791, SerNum) == 2);
static_assert(offsetof(PLATA_DESCR_L791, BrdName) == 18);
static_assert(offsetof(PLATA_DESCR_L791, Rev) == 34);
static_assert(offsetof(PLATA_DESCR_L791, DspType) == 35);
static_assert(offsetof(PLATA_DESCR_L791, Quartz) == 40);
static_assert(offsetof(PLATA_DESCR_L791, IsDacPresent) == 44);
static_assert(offsetof(PLATA_DESCR_L791, KoefADC) == 46);
static_assert(offsetof(PLATA_DESCR_L791, KoefDAC) == 110);

/// Largest descriptor any board writes; the device list reads into a buffer of this size.
inline constexpr size_t PLATA_DESCR_MAX = 256;

#pragma pack(pop)

/// Ring-buffer element types.
using TData16 = int16_t;   ///< E14-140 ADC sample / DAC word
using PData16 = int16_t*;
using TData32 = uint32_t;  ///< L-791 ADC ring word / DAC word
using PData32 = uint32_t*;
using PL791Sync = uint32_t*;  ///< 1024-word position area of an L-791 stream
inline constexpr size_t L791_SYNC_WORDS = 1024;
inline constexpr size_t L791_SYNC_WRITE_POS = 992;  ///< element holding the driver's write position
