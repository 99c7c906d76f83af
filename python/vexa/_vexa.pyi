"""Core of the vexa package: the module components run from Python (use the vexa package)."""

from typing import Any, Callable, Dict, List, Optional, Tuple

import numpy as np
import numpy.typing as npt

Feed = Callable[[int], Optional[npt.NDArray[np.float64]]]
# Block info: first_frame, gaps [(row, frames lost)], lost_samples_before, host_monotonic_ns,
# host_realtime_ns, rate_hz, nominal_rate_hz, rate_ppm, rate_ppm_uncertainty, t0_monotonic_ns,
# t0_realtime_ns, t0_uncertainty_ns (None where not measured).
Info = Dict[str, Any]
Frames = Tuple[np.ndarray, int, float, Info]

def devices() -> List[Tuple[str, str, str, Optional[int]]]:
    """Devices present: (kind, serial, name, slot or None) tuples."""

def parse_table(text: str) -> List[int]:
    """E14-140 control words of a table text: "32;1;" or "X1-Y1:10,X2:2.5"."""

def readable_entry(word: int) -> str:
    """"X1-Y1:10" of an E14-140 control word."""

def replay(path: str, family: str, table: List[int], unit: str, koef: List[float]) -> Frames:
    """Frames of a raw measurement file of a family (E140, L791), as acquire returns them."""

def set_host_clock(now_us_address: int, monotonic_base_ns: int, realtime_base_ns: int) -> None:
    """Tests: the host clocks follow the C function uint64_t now_us(void) at that address; 0 restores them."""

def set_wait_hook(hook: Optional[Callable[[], None]]) -> None:
    """Callable run at the start of every turn of every wait (tests: a manual clock)."""

def error_text(code: int) -> str:
    """Text of a component error code."""

def adc_rate_range_khz(family: str) -> Tuple[float, float]:
    """Lowest and highest ADC rate of a family in kHz."""

def dac_frame_rate_khz(divider: int) -> float:
    """E14-140 output frame rate per channel at 200 kHz / divider words."""

class Module:
    """One open module of the E140 or L791 family."""

    def __init__(self, family: str, serial: Optional[str] = None, slot: Optional[int] = None) -> None: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    @property
    def serial(self) -> str: ...
    @property
    def name(self) -> str: ...
    @property
    def revision(self) -> str: ...
    @property
    def slot(self) -> int: ...
    @property
    def has_dac(self) -> bool: ...
    @property
    def adc_calibration(self) -> List[float]: ...
    def acquire(
        self,
        table: List[int],
        rate_khz: float,
        unit: str,
        sync: str,
        threshold_mv: int,
        sync_channel: Optional[int],
        buffer_samples: int,
        frames: int,
        time_ms: int,
        record: str,
        record_h5: str = "",
    ) -> Frames: ...
    def start_stream(
        self,
        table: List[int],
        rate_khz: float,
        unit: str,
        sync: str,
        threshold_mv: int,
        sync_channel: Optional[int],
        buffer_samples: int,
        block_frames: int,
        record_h5: str = "",
        publish: str = "",
        subject: str = "",
        nats_config: str = "",
        publish_buffer_s: float = 10.0,
    ) -> None: ...
    def publish_report(self) -> Optional[Dict[str, Any]]: ...
    def next_block(self) -> Frames: ...
    def stop_stream(self) -> None: ...
    def dac_set(self, channel: int, volts: float) -> None: ...
    def dac_start(
        self, volts: npt.NDArray[np.float64], divider: int, source: str, refill: Optional[Feed]
    ) -> float: ...
    def dac_wait(self, duration_ms: int, refill: Optional[Feed]) -> None: ...
    def dac_stop(self) -> None: ...
    @property
    def dac_running(self) -> bool: ...
    @property
    def dac_underruns(self) -> int: ...
    def dio_read(self) -> int: ...
    def dio_write(self, word: int) -> None: ...

class Reading:
    """An open HDF5 recording (see vexa.open); OSError naming the file when it is not a readable one."""

    def __init__(self, path: str) -> None: ...
    @property
    def path(self) -> str: ...
    @property
    def format_version(self) -> int: ...
    @property
    def created_realtime_ns(self) -> int: ...
    @property
    def run_id(self) -> bytes: ...
    @property
    def module_count(self) -> int: ...
    def module(self, index: int) -> Dict[str, Any]:
        """Identity, settings, time map (None where not fitted), frames and blocks of a module."""
    def refresh(self) -> bool: ...
    def codes(self, index: int, first: int, count: int) -> np.ndarray:
        """(count, channels) int16 (E14-140) or int32 (L-791) codes."""
    def volts(self, index: int, first: int, count: int) -> npt.NDArray[np.float64]: ...
    def frame_indices(self, index: int, first: int, count: int) -> npt.NDArray[np.uint64]: ...
    def frame_seconds(self, index: int, first: int, count: int) -> npt.NDArray[np.float64]: ...
    def gaps(self, index: int) -> List[Tuple[int, int]]:
        """(row, frames lost) pairs."""

# A module's settings in an instrument: control words, kHz (0: the default), ring samples (0: the default).
InstrumentModule = Tuple[List[int], float, int]
# Merged rows: values (frames, channels) float64, present (frames, modules) bool, first_frame,
# t0_monotonic_ns, t0_realtime_ns, dt_ns (None before the leader's rate is measured),
# channel_offsets_ns, sync, leader, dropped_frames, and modules: per module serial, table,
# rate_khz, lost_samples, delivered_frames, the rate fields and alignment (valid, offset_frames,
# rate_ratio, offset_ns, uncertainty_ns).
Merged = Dict[str, Any]

class Instrument:
    """Several open modules measured as one instrument (see vexa.Instrument)."""

    def __init__(self, serials: List[str]) -> None: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    def modules(self) -> List[Tuple[str, str, str]]:
        """(serial, family, description) of every module, in order."""
    def acquire(
        self,
        modules: List[InstrumentModule],
        sync: str,
        leader: int,
        start_output: Optional[Tuple[int, int]],
        frames: int,
        time_ms: int,
        block_frames: int,
        hold_seconds: Optional[float] = None,
        record_h5: str = "",
    ) -> Merged: ...
    def start_stream(
        self,
        modules: List[InstrumentModule],
        sync: str,
        leader: int,
        start_output: Optional[Tuple[int, int]],
        block_frames: int,
        hold_seconds: Optional[float] = None,
        record_h5: str = "",
    ) -> None: ...
    def next_block(self) -> Optional[Merged]:
        """The next merged block; None once the stream has stopped."""
    @property
    def stream_block_frames(self) -> int: ...
    def stop_stream(self) -> None: ...
