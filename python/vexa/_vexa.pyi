"""Core of the vexa package: the module components run from Python (use the vexa package)."""

from typing import Callable, List, Optional, Tuple

import numpy as np
import numpy.typing as npt

Feed = Callable[[int], Optional[npt.NDArray[np.float64]]]

def devices() -> List[Tuple[str, str, str, Optional[int]]]:
    """Devices present: (kind, serial, name, slot or None) tuples."""

def parse_table(text: str) -> List[int]:
    """E14-140 control words of a table text: "32;1;" or "X1-Y1:10,X2:2.5"."""

def readable_entry(word: int) -> str:
    """"X1-Y1:10" of an E14-140 control word."""

def replay(path: str, table: List[int], unit: str, koef: List[float]) -> np.ndarray:
    """Frames of an E14-140 raw measurement file, as the component replays it."""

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
    ) -> Tuple[np.ndarray, int, float]: ...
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
    ) -> None: ...
    def next_block(self) -> Tuple[np.ndarray, int, float]: ...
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
