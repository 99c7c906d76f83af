/* Control interface of the simulated driver library liblcomp.so.
 *
 * Tests, benchmarks and demos use it to shape the simulated hardware: plug and
 * unplug devices, set the signal of every input, fire triggers, inject failures,
 * inspect the requests a client made, and drive a manual clock under which
 * streams advance only when told to. Every function is thread-safe and may be
 * called while streams run. Functions returning int give LCOMPSIM_OK (0) or a
 * negative LCOMPSIM_E* code.
 *
 * Device set. Without configuration the library presents an E14-140 at slot 0
 * (serial "1D356895", name "E140", revision 'B', DAC fitted) and an L-791 at
 * slot 1 (serial "6A2B40917C", name "L791", revision 'C', DSP type "DSP1",
 * quartz 20 MHz, DAC fitted). Both have calibration offsets 0 and scales 1. The
 * environment variable VEXA_SIM_DEVICES, read when the library is first used and
 * by lcompsim_reset(), describes another set:
 *
 *   VEXA_SIM_DEVICES = entry { ";" entry }      ("" or "none": no device at all)
 *   entry = SLOT ":" TYPE { "," KEY "=" VALUE }
 *   SLOT  = 0..127;  TYPE = "E140" or 31, "L791" or 19
 *   KEY   = serial | name | rev | dsp | dac (0/1) | quartz (Hz)
 *         | koefadc (numbers separated by "/": the offsets of every range, then the
 *           scales; 8 numbers for an E14-140, 16 for an L-791)
 *         | koefdac (4 numbers: offsets of channels 0-1, then scales)
 *         | sigN (input N 0..31: KIND/AMPLITUDE/FREQUENCY_HZ/OFFSET, KIND one of
 *           dc, sine, square, triangle, noise, count, dac0, dac1)
 *         | ppm | wander (PPM/PERIOD_S) | latency (us) | quantum (us) | jitter (us)
 *         | late (PROBABILITY or PROBABILITY/MAX_US, MAX_US 10000 when left out) | seed
 *           (the fields of lcompsim_clock, with its limits)
 *         | clock (SLOT 0..127, not the entry's own; E14-140 only: its external clock input
 *           wired from SLOT's clock output, as lcompsim_wire_clock)
 *         | ttl (LINE 0..7: its TTL input on that line, as lcompsim_wire_ttl)
 *
 *   Example: VEXA_SIM_DEVICES="0:E140;1:L791,serial=L791-0001;3:E140,rev=A,dac=0,sig0=square/2/50/0"
 *   A crystal 37 ppm fast with 1 ms transfers: "0:E140,ppm=37,quantum=1000,jitter=200,late=0.01"
 *   Two followers on slot 0's clock, all three on TTL line 2:
 *     "0:E140,ttl=2;1:E140,clock=0,ttl=2;2:E140,clock=0,ttl=2,latency=120"
 *
 * A malformed entry (bad slot, unknown type or key, text too long for the
 * descriptor field, wrong number of coefficients, a clock value that is no
 * number or outside its limits, slot given twice, a clock key on an L-791 or
 * naming its own or no slot, a ttl line beyond 7) is skipped; the other entries
 * stand. Wires are made once every entry is plugged; a clock key naming a slot
 * that holds an L-791 leaves its entry plugged without the wire.
 *
 * The L-791 board (board type 19):
 *
 *   Descriptor: PLATA_DESCR_L791, 128 bytes: CRC-16 (polynomial 0x1021, start
 *   0xFFFF) of bytes 2-127 at 0, serial (16 chars) at 2, name (16) at 18,
 *   revision at 34, DSP type (5) at 35, quartz at 40, DAC fitted (u16, 1 or 0)
 *   at 44, 16 ADC coefficients (offsets of ranges 0-7, then scales) at 46, 4 DAC
 *   coefficients at 110. A text that fills its field has no terminator.
 *
 *   ADC record (ADC_PAR_1, the layout of ADC_PAR_0): ParamKind 1 and HeaderAux 1
 *   are required; Rate (kHz) settles to 20 MHz / a whole divider within
 *   0.01-400 kHz and is written back with Period = 1 / Rate (ms); PageSize
 *   1..2048, PageCount >= 1, PageSize x PageCount up to 2^22 words; 1..128
 *   channels; SyncType 0 (none), 2 (start on a TTL pulse) or 3 (one frame per
 *   TTL pulse), anything else refused. SyncEdge..SyncThreshold, Cyclic and the
 *   Enable fields are ignored.
 *
 *   Channel words: the board takes the low 16 bits. Bits 0-4 input, bit 5
 *   differential (pair n = input n minus input n+16, n = input & 15), bits 6-8
 *   range (10, 5, 2.5, 1.25, 0.625, 0.312, 0.156, 0.078 V; full scale 8191, codes
 *   clipped to +-8191), bits 9-13 averaging exponent n. A low byte of 16 grounds
 *   the input (zero calibration: 0 V through the calibration); a low byte of 24
 *   makes a digital-input entry, which delivers the word the digital inputs read
 *   (the output word while the outputs are enabled, else the external levels of
 *   lcompsim_set_dio_inputs). So single-ended inputs 16 and 24 are read only on
 *   ranges whose bits 6-7 are not both 0.
 *
 *   Averaging: an entry with exponent n delivers one ring word per 2^n frames,
 *   when the last of them is converted: for frames f = 0, 1, ... counted from
 *   InitStartLDeviceEx, at frames 2^n - 1, 2 * 2^n - 1, ...; so after F frames it
 *   has delivered F / 2^n (integer division) words. An analog entry delivers the
 *   mean of its 2^n codes rounded toward minus infinity (sum >> n); a
 *   digital-input entry delivers the input word of its last conversion. Within a
 *   frame the words come in table order; a frame in which no entry delivers adds
 *   nothing to the ring.
 *
 *   ADC ring: UsedSize = PageSize x (whole pages in the requested buffer, at least PageCount) 32-bit words:
 *     bits 0-15  Data: the code (signed 16-bit) or the digital-input word
 *     bits 16-23 NumChannel: the entry's position in the control table
 *     bits 24-31 CountAndErrors: number of words written into the ring since
 *                InitStartLDeviceEx, modulo 256 (no error is ever flagged)
 *   Position area: 1024 32-bit words; element 992 is the ring index (0 ..
 *   UsedSize - 1) the next word goes to, stored with release order after the
 *   words it covers (read it with an acquire load); the other elements stay 0.
 *   InitStartLDeviceEx puts it back to 0 (or to lcompsim_preset_adc_count's
 *   start mod UsedSize). A reader has everything up to, not including, that index.
 *
 *   Counting pattern: in a stream each table entry counts on its own: the k-th
 *   conversion of an entry whose input counts reads ((k + 8191) mod 16383) - 8191,
 *   i.e. 0, 1, ... 8191, -8191, ...; an averaged entry delivers the floored mean
 *   of its 2^n conversions. Single readings (IoAsync 6) count per input and
 *   differential flag.
 *
 *   DAC record (DAC_PAR_1, 40 bytes; only those bytes are read): ParamKind 2; Rate
 *   settles to 20 MHz / a whole divider within 0.01-125 kHz and is written back;
 *   PageSize x PageCount up to 2^21 words. DAC ring: one 32-bit word per frame,
 *   channel 0 in bits 0-15, channel 1 in bits 16-31. The level code of a half is
 *   its bits 0-11 as a signed 12-bit number (-2048..2047; 2047 = +5 V through the
 *   calibration: volts = (code / scale - offset) x 5 / 2047); bits 12-15 carry no
 *   level (a client sets bit 12). So 0x17FF gives 2047, 0xF801 gives -2047 and
 *   0x1000 gives 0. Position area: 1024 words; element 992 is the index of the
 *   word being played, moving at the rate and wrapping at PageSize x PageCount.
 *
 *   Single requests: 4, 7, 8 as on the E14-140. 6 reads one conversion of the
 *   low 16 bits of Chn[0] into Data[0] (averaging bits ignored; a low byte of 24
 *   gives the digital-input word). 9 writes the DAC: Chn[0] = 1 writes channel 0,
 *   Chn[1] = 1 writes channel 1 (each flag 0 or 1, at least one set, else
 *   refused); one channel takes Data[0], both take Data[0] and Data[1]; Mode is
 *   ignored; codes are clipped to -2048..2047; refused while a DAC stream plays or
 *   without a DAC.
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
#define LCOMPSIM_BOARD_L791 19
#define LCOMPSIM_BOARD_E140 31

/* Signal kinds of a physical input. Amplitude, offset in volts, frequency in Hz.
 * COUNT is a code-level test pattern: on the E14-140 the n-th sample of that input
 * (counted per stream and per selected input, single-ended or differential pair)
 * reads the code ((n + 8000) mod 16001) - 8000, i.e. 0, 1, ... 8000, -8000, -7999,
 * ... ; on the L-791 each table entry counts on its own, within +-8191 (see above);
 * range and calibration do not apply. A frequency of 2 or more makes the pattern step
 * once per that many samples (n div frequency): with the step 16001 beside a plain
 * counter, two inputs tell the sample number up to 16001^2 for loss checks.
 * DAC0/DAC1 loop back the DAC output of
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

/* Clock and delivery model of a device. All zero (the default) is an exact clock
 * that makes every conversion visible as soon as it is complete, in chunks of at
 * most 256. Streams take the model when they start (StartLDeviceEx).
 *
 * Crystal: conversions run at the nominal rate x (1 + (ppm + wander_ppm x
 * sin(2 pi t / wander_period_s)) x 1e-6), t counted from the run's origin;
 * the number of conversions complete at a time is worked out from
 * that time, so nothing drifts over hours. With a fixed error only, the n-th
 * conversion of a run is complete (n + 1) / (nominal rate x (1 + ppm 1e-6))
 * after the run's origin. The origin is StartLDeviceEx plus start_latency_us; a
 * TTL start takes the first conversion at or after the pulse plus the latency.
 * The DAC stream plays at its rate x (1 + ppm 1e-6) (no wander, no latency); an
 * external clock paces conversions itself.
 *
 * Delivery: with quantum_us > 0 conversions reach the ring in transfer quanta.
 * Quantum k (k = 1, 2, ...) ends k x quantum_us after StartLDeviceEx and holds
 * the conversions complete by then. It arrives (is written to the ring and
 * published) jitter uniformly 0..jitter_us after its end; with probability
 * late_probability it is late instead, jitter_us..late_max_us after its end. A
 * quantum never arrives before the one ahead of it: a late quantum holds the
 * following ones back, and all of them arrive together. So data is never
 * visible before it is taken, and at most max(jitter_us, late_max_us) after its
 * quantum's end. Jitter and lateness depend only on seed and k: runs with the
 * same settings and seed give the same arrivals whatever the steps of the
 * manual clock. Conversions taken and not yet sent are handed over at once
 * when the stream stops. Publications are logged (lcompsim_adc_published_at)
 * with their arrival times.
 *
 * Limits (LCOMPSIM_EINVAL beyond them): |ppm| <= 1000; wander_ppm >= 0 with
 * |ppm| + wander_ppm <= 1000; wander_period_s 0.001..1e9 when wander_ppm > 0
 * (else ignored); start_latency_us 0..1e6; quantum_us <= 1e6; jitter_us <=
 * 1e6; late_probability 0..1; late_max_us <= 1e7 and >= jitter_us when
 * late_probability > 0; jitter and lateness need a quantum. */
typedef struct lcompsim_clock {
    double ppm;               /* fixed clock error */
    double wander_ppm;        /* amplitude of the wander */
    double wander_period_s;   /* period of the wander */
    double start_latency_us;  /* start command or trigger to the first conversion */
    uint32_t quantum_us;      /* transfer quantum; 0: conversions visible as they complete */
    uint32_t jitter_us;       /* a quantum arrives 0..jitter_us after its end */
    double late_probability;  /* chance per quantum of a late arrival */
    uint32_t late_max_us;     /* a late quantum arrives jitter_us..late_max_us after its end */
    uint32_t reserved;        /* unused */
    uint64_t seed;            /* draws of jitter and lateness */
} lcompsim_clock;

/* A device to plug in. Text fields are zero-terminated; a text that fills its
 * descriptor field exactly (9 characters of an E14-140 serial, 16 of an L-791
 * serial) is stored without a terminator. Field widths: E14-140 serial 9, name
 * 11, DSP type 11; L-791 serial 16, name 16, DSP type 5. */
typedef struct lcompsim_device {
    uint32_t slot;        /* 0..127 */
    uint32_t board_type;  /* LCOMPSIM_BOARD_E140 or LCOMPSIM_BOARD_L791 */
    char serial[17];
    char name[17];
    char revision;        /* E14-140 'A': DAC codes +-2047 for +-5 V; other E14-140s +-32767;
                             the L-791 uses +-2047 whatever its revision */
    char dsp_type[17];
    int32_t dac_fitted;   /* non-zero: the DAC answers */
    uint32_t quartz;      /* Hz, reported in the descriptor */
    float koef_adc[16];   /* range offsets, then range scales: E14-140 4 + 4 (the rest unused),
                             L-791 8 + 8 */
    float koef_dac[4];    /* 2 channel offsets, then 2 scales */
    lcompsim_clock clock; /* clock and delivery model (all zero: exact, immediate) */
} lcompsim_device;

/* The true timeline of the ADC run that began last at a slot, as the simulator
 * took it (see lcompsim_get_adc_truth). A run begins when a started stream takes its
 * first conversion: at StartLDeviceEx plus the latency, or at its
 * synchronisation event. Frames count from InitStartLDeviceEx; a frame is taken
 * when its last conversion is complete. Times are simulator time
 * (lcompsim_now_us x 1000) in nanoseconds. */
typedef struct lcompsim_adc_truth {
    int32_t timed;                /* 1: the device's clock, or a leader's clock over a wire,
                                     paces the frames; 0: TTL pulses (one frame per pulse) or
                                     hand pulses at the external clock do, and the times
                                     below are 0 */
    uint32_t channels;            /* conversions per frame */
    uint64_t first_frame;         /* first frame taken in the run: 0 unless the stream was
                                     resumed without a new InitStartLDeviceEx */
    double start_ns;              /* StartLDeviceEx that began the run */
    double first_sample_ns;       /* the run's first conversion sampled: start or trigger
                                     plus the start latency, on the conversion grid */
    double first_frame_ns;        /* frame first_frame taken (frame 0 of a fresh stream) */
    double frame_rate_hz;         /* true mean frame rate: nominal x (1 + ppm 1e-6) */
    double nominal_frame_rate_hz; /* the settled rate divided by the channels */
    double ppm;                   /* the run's clock model: fixed error */
    double wander_ppm;            /* wander amplitude */
    double wander_period_s;       /* wander period */
    double start_latency_us;      /* start latency */
} lcompsim_adc_truth;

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
/* Pulses at the external clock input by hand; with SyncType bit 0x40 each pulse takes one
 * sample, sampled when the stream's producer sees it. LCOMPSIM_ESTATE while a clock wire
 * drives the input. */
LCOMPSIM_API int lcompsim_ext_clock(uint32_t slot, uint32_t pulses);

/* Wires between devices, as a lab connects them. Wires belong to slots and stay while devices
 * are unplugged and plugged again; lcompsim_reset() removes them (and reads VEXA_SIM_DEVICES
 * again, whose keys may wire too). Every change takes effect at the simulator instant of the
 * call.
 *
 * Clock wires. An E14-140 whose ADC stream has SyncType bit 0x80 (clock out) and starts by
 * command (start code 0) or on a TTL pulse (1) sends one pulse per conversion: at the instant
 * each conversion is sampled, on its own crystal (ppm, wander and start latency included),
 * from its first conversion until its stream stops; a stream that starts on an analog level,
 * takes one frame per TTL pulse or runs on an external clock itself sends nothing. An E14-140
 * whose ADC stream has bit 0x40 (external clock) converts one sample per pulse that reaches
 * its input while its stream is started (from StartLDeviceEx on; its own start latency, rate
 * and crystal play no part): its sample is taken at the pulse and is complete when the
 * leader's conversion is, so a follower armed before the leader starts converts sample n at
 * the instant the leader converts its sample n. A pulse whose sample the leader had not
 * completed by its stop, or that comes after the cut, is not converted. The follower's own
 * transfer model (quantum, jitter, late) still governs when its data reach the host. */
/* from_slot's clock output to to_slot's external clock input (one wire into an input: a new one
 * replaces the old). EINVAL for the same slot, a slot out of range, or an L-791 at either end
 * when plugged (it has neither); a wire to an empty slot is made and stays. */
LCOMPSIM_API int lcompsim_wire_clock(uint32_t from_slot, uint32_t to_slot);
/* Cuts the wire into to_slot's clock input (mid-run too: pulses stop arriving at once).
 * LCOMPSIM_OK also when there was none; EINVAL for a slot out of range. */
LCOMPSIM_API int lcompsim_cut_clock(uint32_t to_slot);
/* TTL lines 0..7. slot's TTL (start / frame sync) input listens to TTL line `line`; one line
 * per input (a new one replaces the old). The input still answers lcompsim_fire_ttl(slot)
 * alone. EINVAL for a line or slot out of range. */
LCOMPSIM_API int lcompsim_wire_ttl(uint32_t line, uint32_t slot);
/* slot's TTL input listens to no line (LCOMPSIM_OK also when it listened to none). */
LCOMPSIM_API int lcompsim_unwire_ttl(uint32_t slot);
/* One pulse on a line: every input wired to it sees the same edge at the same simulator instant
 * (a started stream waiting for a TTL start takes its first conversion at or after the edge
 * plus its own start latency; a frame-per-pulse stream takes one frame). Inputs of empty slots
 * see nothing. EINVAL for a line out of range. */
LCOMPSIM_API int lcompsim_fire_ttl_line(uint32_t line);
/* slot's digital output line dio_bit (0..15) drives TTL line `line`: each rising edge of that
 * output (a write of the output word that sets the bit while outputs are enabled) fires the line
 * at that simulator instant. slot -1 releases the line. One driver per line: a new one replaces
 * the old. Enabling the outputs with the bit already set is no edge. EINVAL for a line, slot
 * or bit out of range. */
LCOMPSIM_API int lcompsim_drive_ttl_line(uint32_t line, int32_t slot, uint32_t dio_bit);
/* Levels that external equipment drives onto the digital inputs (read while the
 * outputs are disabled; enabled outputs drive the inputs themselves). */
LCOMPSIM_API int lcompsim_set_dio_inputs(uint32_t slot, uint16_t lines);
/* The count that the next InitStartLDeviceEx(1) on the slot starts the ADC
 * sample counter at (once; normally 0). On the L-791 the write position (element
 * 992) starts at start mod UsedSize and the CountAndErrors byte at start mod 256. */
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
/* Number of injected failures not yet taken by a call. */
LCOMPSIM_API int lcompsim_pending_failures(void);

/* The last ADC_PAR_0 / ADC_PAR_1 (604 bytes) a client passed to FillDAQparameters
 * or SetParametersStream at a slot: adjusted = 0 as received, 1 as the device left
 * it. Copies at most size bytes. */
LCOMPSIM_API int lcompsim_last_adc_par(uint32_t slot, int adjusted, void* out, uint32_t size);
/* The same for the last DAC record: DAC_PAR_0 (44 bytes) of an E14-140, DAC_PAR_1
 * (40 bytes) of an L-791. Copies at most size bytes and at most the record's size;
 * bytes of out beyond them are left alone. */
LCOMPSIM_API int lcompsim_last_dac_par(uint32_t slot, int adjusted, void* out, uint32_t size);
/* The last ASYNC_PAR (1060 bytes) of a request kind (0..15) at a slot, as the
 * device left it (returned data filled in). */
LCOMPSIM_API int lcompsim_last_async(uint32_t slot, uint32_t kind, void* out, uint32_t size);
/* The last RequestBufferStream of a stream at a slot: size asked for, size granted. */
LCOMPSIM_API int lcompsim_last_buffer_request(uint32_t slot, uint32_t stream, uint32_t* requested,
                                              uint32_t* granted);

/* Current output of DAC channel 0/1 at a slot: code as played (on the L-791 the
 * decoded 12-bit code) and volts. */
LCOMPSIM_API int lcompsim_dac_output(uint32_t slot, uint32_t channel, int32_t* code, double* volts);
/* Digital output word and whether the outputs are enabled. */
LCOMPSIM_API int lcompsim_dio_outputs(uint32_t slot, uint16_t* word, int32_t* enabled);
/* State of stream 1 (ADC) or 2 (DAC) at a slot: LCOMPSIM_STREAM_*, or a negative code. */
LCOMPSIM_API int lcompsim_stream_state(uint32_t slot, uint32_t stream);

/* Counters of a slot. */
LCOMPSIM_API int lcompsim_get_counters(uint32_t slot, lcompsim_counters* out);
/* Sets every slot's counters to zero (live_references keeps counting the references held). */
LCOMPSIM_API void lcompsim_reset_counters(void);

/* Stream pacing, for benchmarks. The simulator time (lcompsim_now_us) at which the ADC
 * stream of a slot first made at least `samples` conversions, counted from its
 * InitStartLDeviceEx, visible to its client (on the E14-140: published a count of at least
 * that many samples past the start). A log of the last 65536 publications per slot is kept
 * (seconds of a 200 kHz stream; a publication every 256 samples at most, at least one per
 * pacing round of about 1 ms; with transfer quanta one per arrival, logged with the arrival
 * time of lcompsim_clock) and cleared by every InitStartLDeviceEx(1) on the slot.
 * LCOMPSIM_ENODATA while not yet published or no longer in the log. */
LCOMPSIM_API int lcompsim_adc_published_at(uint32_t slot, uint64_t samples, uint64_t* time_us);
/* Stress tests: ADC set-ups on the slot from now on ignore the record's Rate and run at `khz`
 * rounded to whole kHz, beyond the device's own limit and clock; Rate and Period written back
 * are those of that rate. A device plugged anew starts without it; 0 ends it. */
LCOMPSIM_API int lcompsim_force_adc_rate(uint32_t slot, double khz);

/* Sets the clock and delivery model of the device at a slot; streams started
 * from now on use it. LCOMPSIM_EINVAL (model unchanged) outside the limits. */
LCOMPSIM_API int lcompsim_set_clock(uint32_t slot, const lcompsim_clock* clock);
/* The clock and delivery model of the device at a slot. */
LCOMPSIM_API int lcompsim_get_clock(uint32_t slot, lcompsim_clock* out);
/* The true timeline of the ADC run that began last at the slot (the last started
 * stream of any client). LCOMPSIM_ENODATA while none has begun since the last
 * InitStartLDeviceEx or StartLDeviceEx (a stream waiting for its trigger); it
 * stays after the stream stops.
 * A stream on a wired external clock begins a run with the first conversion each stretch of
 * wire (a leader's run over a wire) brings: timed 1, the leader's crystal (frame_rate_hz and
 * nominal_frame_rate_hz are the leader's conversion rates divided by this stream's channels;
 * ppm, wander and start latency are the leader's model), start_ns its own StartLDeviceEx,
 * first_sample_ns its first conversion of that stretch. Until then (armed, no pulse yet)
 * LCOMPSIM_ENODATA. */
LCOMPSIM_API int lcompsim_get_adc_truth(uint32_t slot, lcompsim_adc_truth* out);
/* When frame `frame` (counted from InitStartLDeviceEx) of that run is (or will
 * be) taken, its last conversion complete, in nanoseconds of simulator time,
 * wander included. LCOMPSIM_ENODATA without a timed run or for a frame of an
 * earlier run. For a stream on a wired clock: the completion of the leader's
 * conversion that paced its last conversion; once the wire is cut or the leader
 * stops, frames whose last pulse never came answer LCOMPSIM_ENODATA (those taken
 * before keep their times), and a new wire begins a new run. */
LCOMPSIM_API int lcompsim_adc_frame_time(uint32_t slot, uint64_t frame, double* time_ns);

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
