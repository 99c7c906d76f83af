"""Measured frames as a NumPy array that also tells how, where and when they were measured."""

from __future__ import annotations

from typing import Any, Dict, Optional, Sequence, Tuple

import numpy as np

# The block info of frames no host read and no module timed (what a replay has).
_NO_INFO: Dict[str, Any] = {
    "first_frame": 0,
    "gaps": [],
    "lost_samples_before": 0,
    "host_monotonic_ns": None,
    "host_realtime_ns": None,
    "rate_hz": None,
    "nominal_rate_hz": None,
    "rate_ppm": None,
    "rate_ppm_uncertainty": None,
    "t0_monotonic_ns": None,
    "t0_realtime_ns": None,
    "t0_uncertainty_ns": None,
}


class Measurement(np.ndarray):
    """Frames × logical channels: float64 in V or mV, int16 raw codes for unit "code".

    Attributes: ``lost_samples`` (samples the driver overwrote before they were read, since the
    measurement started; 0 when every sample arrived), ``rate_khz`` (the sample rate the module
    settled; 0 for a replay), ``channels`` (readable name of each column), ``unit`` ("V", "mV"
    or "code").

    Block info: ``first_frame`` (index of the first row, counted from the start of the
    measurement, lost frames included: after an overrun the next block's ``first_frame`` jumps
    by the frames lost), ``gaps`` (frames lost between rows, as (row, frames lost) pairs: row is
    the number of rows before the gap), ``t0`` (POSIX seconds of frame 0 on the module's measured
    timeline), ``t0_monotonic_ns`` (the same on CLOCK_MONOTONIC_RAW), ``rate_hz`` (frames per
    second measured against the host clock), ``rate_ppm`` (its difference from the nominal rate)
    and ``rate_ppm_uncertainty`` (expanded, about 95 %). These are ``None`` where nothing was
    measured: for a replay (no host read the frames), for sync "ttl-frame" (the frames follow
    pulses, not the module's clock), and before the estimate exists (about the first 30 ms of a
    measurement). ``frame_indices()`` and ``times()`` give each row's index and time.

    Views and slices keep the attributes, which describe the rows as delivered: take
    ``frame_indices()`` and ``times()`` of the whole array, then slice them alike.
    """

    lost_samples: int
    rate_khz: float
    channels: Tuple[str, ...]
    unit: str
    first_frame: int
    gaps: Tuple[Tuple[int, int], ...]
    t0: Optional[float]
    t0_monotonic_ns: Optional[int]
    rate_hz: Optional[float]
    rate_ppm: Optional[float]
    rate_ppm_uncertainty: Optional[float]

    def __new__(
        cls,
        values: np.ndarray,
        *,
        lost_samples: int = 0,
        rate_khz: float = 0.0,
        channels: Sequence[str] = (),
        unit: str = "V",
        info: Optional[Dict[str, Any]] = None,
    ) -> "Measurement":
        obj = np.asarray(values).view(cls)
        obj.lost_samples = int(lost_samples)
        obj.rate_khz = float(rate_khz)
        obj.channels = tuple(channels)
        obj.unit = unit
        obj._set_info(_NO_INFO if info is None else info, obj.frames)
        return obj

    def _set_info(self, info: Dict[str, Any], rows: int) -> None:
        self.first_frame = int(info["first_frame"])
        self.gaps = tuple((int(row), int(lost)) for row, lost in info["gaps"])
        t0_ns = info["t0_realtime_ns"]
        self.t0 = None if t0_ns is None else t0_ns / 1e9
        self.t0_monotonic_ns = info["t0_monotonic_ns"]
        self.rate_hz = info["rate_hz"]
        self.rate_ppm = info["rate_ppm"]
        self.rate_ppm_uncertainty = info["rate_ppm_uncertainty"]
        self._rows = rows

    def __array_finalize__(self, obj: Optional[Any]) -> None:
        self.lost_samples = getattr(obj, "lost_samples", 0)
        self.rate_khz = getattr(obj, "rate_khz", 0.0)
        self.channels = getattr(obj, "channels", ())
        self.unit = getattr(obj, "unit", "V")
        for name, default in (("first_frame", 0), ("gaps", ()), ("t0", None), ("t0_monotonic_ns", None),
                              ("rate_hz", None), ("rate_ppm", None), ("rate_ppm_uncertainty", None)):
            setattr(self, name, getattr(obj, name, default))
        self._rows = getattr(obj, "_rows", None)

    @property
    def frames(self) -> int:
        """Number of frames (rows)."""
        return int(self.shape[0]) if self.ndim else 0

    def frame_indices(self) -> np.ndarray:
        """Index of each row in the measurement (int64): ``first_frame`` on, the frames of every
        gap skipped. ValueError on a slice with another number of rows than delivered."""
        rows = self._rows if self._rows is not None else self.frames
        if self.frames != rows:
            raise ValueError(
                f"frame_indices: this array has {self.frames} rows, the block delivered {rows}: "
                "take them of the whole block and slice them alike"
            )
        index = np.arange(rows, dtype=np.int64) + self.first_frame
        for row, lost in self.gaps:
            index[row:] += lost
        return index

    def times(self) -> np.ndarray:
        """Seconds of each row after frame 0 (float64), on the module's measured timeline:
        ``frame_indices() / rate_hz``. Add ``t0`` for POSIX time. ValueError when no rate was
        measured (``rate_hz`` is None: a replay, sync "ttl-frame", or a measurement shorter than
        the estimate needs)."""
        if self.rate_hz is None:
            raise ValueError(
                "times: no rate of the module was measured for these frames "
                "(a replay, sync 'ttl-frame', or too short a measurement)"
            )
        return self.frame_indices() / self.rate_hz
