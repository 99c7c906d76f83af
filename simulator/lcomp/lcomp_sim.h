/* Control interface of the simulated driver library liblcomp.so.
 *
 * Tests, benchmarks and demos use it to shape the simulated hardware: plug and
 * unplug devices, set the signal of every input, fire triggers, inject failures,
 * inspect the requests a client made, and drive a manual clock under which
 * streams advance only when told to. Every function is thread-safe and may be
 * called while streams run. Functions returning int give LCOMPSIM_OK (0) or a
 * negative LCOMPSIM_E* code.
 *
 * Device set. Without configuration the library presents one E14-140 at slot 0
 * (serial "1D356895", name "E140", revision 'B', DAC fitted). The environment
 * variable VEXA_SIM_DEVICES, read when the library is first used and by
 * lcompsim_reset(), describes another set:
 *
 *   VEXA_SIM_DEVICES = entry { ";" entry }      ("" or "none": no device at all)
 *   entry = SLOT ":" TYPE { "," KEY "=" VALUE }
 *   SLOT  = 0..127;  TYPE = "E140" or the board type number 31
 *   KEY   = serial | name | rev | dsp | dac (0/1) | quartz (Hz)
 *         | koefadc (8 numbers separated by "/": offsets of ranges 0-3, then scales)
 *         | koefdac (4 numbers: offsets of channels 0-1, then scales)
 *         | sigN (input N 0..31: KIND/AMPLITUDE/FREQUENCY_HZ/OFFSET, KIND one of
 *           dc, sine, square, triangle, noise, count, dac0, dac1)
 *
 *   Example: VEXA_SIM_DEVICES="0:E140;3:E140,serial=1D356896,rev=A,dac=0,sig0=square/2/50/0"
 *
 * A malformed entry (bad slot, unknown type or key, text too long for the
 * descriptor field, slot given twice) is skipped; the other entries stand.
 */
#ifndef LCOMP_SIM_H
#define LCOMP_SIM_H

#include <stdint.h>

#if defined(_WIN32)
#define LCOMPSIM_API __declspec(dllexport)
#else
#define LCOMPSIM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results. */
#define LCOMPSIM_OK 0
#define LCOMPSIM_EINVAL (-1)    /* bad argument (slot, input, kind, name, pointer) */
#define LCOMPSIM_ENODEV (-2)    /* no device plugged at that slot */
#define LCOMPSIM_EBUSY (-3)     /* slot already holds a device */
#define LCOMPSIM_ENODATA (-4)   /* nothing recorded yet */
#define LCOMPSIM_ETIMEDOUT (-5) /* a stream did not catch up with the manual clock */
#define LCOMPSIM_ESTATE (-6)    /* not possible in the current clock mode */
#define LCOMPSIM_EINTERNAL (-7) /* unexpected internal failure */

#define LCOMPSIM_SLOTS 128
#define LCOMPSIM_INPUTS 32

/* Board types the simulator models. */
#define LCOMPSIM_BOARD_E140 31

/* Signal kinds of a physical input. Amplitude, offset in volts, frequency in Hz.
 * COUNT is a code-level test pattern: the n-th sample of that input (counted per
 * stream and per selected input, single-ended or differential pair) reads the code
 * ((n + 8000) mod 16001) - 8000, i.e. 0, 1, ... 8000, -8000, -7999, ... ;
 * range and calibration do not apply. DAC0/DAC1 loop back the DAC output of
 * channel 0/1: volts = offset + amplitude * output (amplitude 1.0 for a plain loop). */
#define LCOMPSIM_SIGNAL_DC 0
#define LCOMPSIM_SIGNAL_SINE 1
#define LCOMPSIM_SIGNAL_SQUARE 2
#define LCOMPSIM_SIGNAL_TRIANGLE 3
#define LCOMPSIM_SIGNAL_NOISE 4
#define LCOMPSIM_SIGNAL_COUNT 5
#define LCOMPSIM_SIGNAL_DAC0 6
#define LCOMPSIM_SIGNAL_DAC1 7

/* Stream states reported by lcompsim_stream_state. */
#define LCOMPSIM_STREAM_IDLE 0    /* not started, or stopped */
#define LCOMPSIM_STREAM_WAITING 1 /* started, waiting for its synchronisation */
#define LCOMPSIM_STREAM_RUNNING 2 /* producing samples */

/* A device to plug in. Text fields are zero-terminated; a text that fills its
 * descriptor field exactly (9 characters of an E14-140 serial) is stored
 * without a terminator. */
typedef struct lcompsim_device {
    uint32_t slot;        /* 0..127 */
    uint32_t board_type;  /* LCOMPSIM_BOARD_E140 */
    char serial[17];
    char name[17];
    char revision;        /* 'A': DAC codes +-2047 for +-5 V; others +-32767 */
    char dsp_type[17];
    int32_t dac_fitted;   /* non-zero: the DAC answers */
    uint32_t quartz;      /* Hz, reported in the descriptor */
    float koef_adc[16];   /* E14-140: 4 range offsets, then 4 scales */
    float koef_dac[4];    /* 2 channel offsets, then 2 scales */
} lcompsim_device;

/* Per-slot counters since the last reset. A reference is added by CreateInstance,
 * by every AddRef and by every successful QueryInterface. */
typedef struct lcompsim_counters {
    uint32_t opens;           /* successful OpenLDevice calls */
    uint32_t closes;          /* CloseLDevice calls that closed an open device */
    uint32_t add_refs;        /* AddRef calls plus successful QueryInterface calls */
    uint32_t releases;        /* Release calls */
    uint32_t objects_created; /* objects returned by CreateInstance */
    uint32_t objects_freed;   /* objects whose last reference went */
    uint32_t live_references; /* references currently held on objects of the slot */
} lcompsim_counters;

/* Fills *out with the defaults of a board type at a slot (identity, descriptor,
 * unit coefficients). */
LCOMPSIM_API int lcompsim_default_device(uint32_t board_type, uint32_t slot, lcompsim_device* out);
/* Plugs a device in; its inputs get the default signals. */
LCOMPSIM_API int lcompsim_plug(const lcompsim_device* device);
/* Unplugs the device at a slot: its streams stop, held objects fail from now on. */
LCOMPSIM_API int lcompsim_unplug(uint32_t slot);
/* 1 when a device is plugged at the slot, 0 otherwise. */
LCOMPSIM_API int lcompsim_is_plugged(uint32_t slot);
/* Back to the default device set (VEXA_SIM_DEVICES re-read), default signals,
 * no injected failures, counters and records cleared, real-time clock. */
LCOMPSIM_API int lcompsim_reset(void);

/* Sets the signal of physical input 0..31 of the device at a slot. */
LCOMPSIM_API int lcompsim_set_signal(uint32_t slot, uint32_t input, int kind, double amplitude,
                                     double frequency_hz, double offset);
/* One TTL pulse at the synchronisation input, stamped with the current clock time. */
LCOMPSIM_API int lcompsim_fire_ttl(uint32_t slot);
/* Pulses at the external clock input; with SyncType bit 0x40 each pulse takes one sample. */
LCOMPSIM_API int lcompsim_ext_clock(uint32_t slot, uint32_t pulses);
/* Levels that external equipment drives onto the digital inputs (read while the
 * outputs are disabled; enabled outputs drive the inputs themselves). */
LCOMPSIM_API int lcompsim_set_dio_inputs(uint32_t slot, uint16_t lines);
/* The count that the next InitStartLDeviceEx(1) on the slot starts the ADC
 * sample counter at (once; normally 0). */
LCOMPSIM_API int lcompsim_preset_adc_count(uint32_t slot, uint32_t start);

/* Makes the next call of a named operation fail once. Names: CreateInstance,
 * QueryInterface, OpenLDevice, CloseLDevice, GetSlotParam, ReadPlataDescr,
 * RequestBufferStream, FillDAQparameters, SetParametersStream,
 * InitStartLDeviceEx, StartLDeviceEx, StopLDeviceEx, IoAsync. slot -1 = any
 * slot; stream -1 = any; the stream of FillDAQparameters is its ParamKind and
 * that of IoAsync its request kind. Calls queue up: two calls fail twice. */
LCOMPSIM_API int lcompsim_fail_next(const char* operation, int32_t slot, int32_t stream);
/* Drops every pending injected failure. */
LCOMPSIM_API void lcompsim_clear_failures(void);

/* The last ADC_PAR_0 (604 bytes) a client passed to FillDAQparameters or
 * SetParametersStream at a slot: adjusted = 0 as received, 1 as the device left it.
 * Copies at most size bytes. */
LCOMPSIM_API int lcompsim_last_adc_par(uint32_t slot, int adjusted, void* out, uint32_t size);
/* The same for the last DAC_PAR_0 (44 bytes). */
LCOMPSIM_API int lcompsim_last_dac_par(uint32_t slot, int adjusted, void* out, uint32_t size);
/* The last ASYNC_PAR (1060 bytes) of a request kind (0..15) at a slot, as the
 * device left it (returned data filled in). */
LCOMPSIM_API int lcompsim_last_async(uint32_t slot, uint32_t kind, void* out, uint32_t size);
/* The last RequestBufferStream of a stream at a slot: size asked for, size granted. */
LCOMPSIM_API int lcompsim_last_buffer_request(uint32_t slot, uint32_t stream, uint32_t* requested,
                                              uint32_t* granted);

/* Current output of DAC channel 0/1 at a slot: code as played and volts. */
LCOMPSIM_API int lcompsim_dac_output(uint32_t slot, uint32_t channel, int32_t* code, double* volts);
/* Digital output word and whether the outputs are enabled. */
LCOMPSIM_API int lcompsim_dio_outputs(uint32_t slot, uint16_t* word, int32_t* enabled);
/* State of stream 1 (ADC) or 2 (DAC) at a slot: LCOMPSIM_STREAM_*, or a negative code. */
LCOMPSIM_API int lcompsim_stream_state(uint32_t slot, uint32_t stream);

/* Counters of a slot. */
LCOMPSIM_API int lcompsim_get_counters(uint32_t slot, lcompsim_counters* out);
/* Sets every slot's counters to zero (live_references keeps counting the references held). */
LCOMPSIM_API void lcompsim_reset_counters(void);

/* manual != 0: switch to the manual clock (time stands still until advanced);
 * 0: back to real time. The time read by streams never goes backwards. */
LCOMPSIM_API int lcompsim_set_manual_clock(int manual);
/* Manual clock only: moves time on and returns once every running stream has
 * produced what is due (0 microseconds: just let streams take in triggers,
 * clock pulses and stops). */
LCOMPSIM_API int lcompsim_advance_us(uint64_t microseconds);
/* Current simulator time in microseconds. */
LCOMPSIM_API uint64_t lcompsim_now_us(void);

#ifdef __cplusplus
}
#endif

#endif
