"""HDF5 recordings read back: each module's codes or volts with their frame indices, times and gaps."""

from __future__ import annotations

import os
from typing import Any, Dict, Optional, Tuple, Union

import numpy as np

from . import _vexa
from ._measurement import Measurement

PathLike = Union[str, "os.PathLike[str]"]
_UNITS = ("V", "mV", "code")


def open(path: PathLike) -> "Recording":  # noqa: A001 - vexa.open, as the package offers it
    """Opens an HDF5 recording (``acquire(record="run.h5")``, ``stream(record=...)``, or
    ``vexa-measure acquire --h5``) for reading.

    FileNotFoundError when there is no such file, IsADirectoryError for a folder; OSError naming
    the file and what is wrong when it is not a recording, of another format version, truncated,
    or holds an object of the wrong type or shape. A file still being written opens too:
    :meth:`Recording.refresh` takes in what the writer flushed since.
    """
    p = os.fspath(path)
    if os.path.isdir(p):
        raise IsADirectoryError(f"open: {p} is a directory, not a recording")
    if not os.path.isfile(p):
        raise FileNotFoundError(f"open: no such file: {p}")
    return Recording(p)


class RecordedModule:
    """One module of a recording: what it was measured with, and its frames.

    Attributes: ``serial``, ``kind`` ("E14-140"/"L-791" as the file names it), ``name``,
    ``revision``, ``table`` (control words), ``channels`` (names), ``ranges_v``, ``scale``
    ((offset, factor) per channel: volts = (code + offset) × factor), ``calibration``,
    ``nominal_rate_hz``, ``sync``, ``sample_type`` ("int16" or "int32"), the time map
    (``rate_hz``, ``rate_ppm``, ``rate_ppm_uncertainty``, ``t0_realtime_ns``, ``t0_monotonic_ns``,
    ``t0_uncertainty_ns``; None when no rate was fitted), ``frames`` (stored frames),
    ``blocks`` and ``alignment`` (leader serial, offset ns, uncertainty ns; None outside an
    instrument). The module's attributes describe the file as it was opened or last refreshed.
    """

    serial: str
    kind: str
    frames: int

    def __init__(self, recording: "Recording", index: int) -> None:
        self._recording = recording
        self._index = index
        self._load()

    def _load(self) -> None:
        d: Dict[str, Any] = self._recording._core().module(self._index)
        for name, value in d.items():
            setattr(self, name, tuple(value) if isinstance(value, list) else value)

    def _range(self, first: int, count: Optional[int]) -> Tuple[int, int]:
        first = int(first)
        n = self.frames - first if count is None else int(count)
        if first < 0 or n < 0 or first + n > self.frames:
            raise ValueError(f"frames {first} to {first + n}: the recording of {self.serial} holds {self.frames}")
        return first, n

    @property
    def gaps(self) -> Tuple[Tuple[int, int], ...]:
        """Frames missing, as (row, frames lost) pairs: row is the number of stored frames before
        the gap (0 for frames lost before the first)."""
        return tuple((int(r), int(n)) for r, n in self._recording._core().gaps(self._index))

    def data(self, unit: str = "V", first: int = 0, count: Optional[int] = None) -> Measurement:
        """Stored frames ``first`` .. ``first + count - 1`` (default: all) as a
        :class:`Measurement`: float64 in "V" or "mV", or the stored codes for "code" (int16 of an
        E14-140, int32 of an L-791), with ``first_frame``, ``gaps``, ``rate_hz`` and ``t0`` of
        the file's time map, so ``frame_indices()`` and ``times()`` work on it as on a live one.
        ValueError for another unit or frames the file does not hold."""
        if unit not in _UNITS:
            raise ValueError(f"unit: {unit!r} is not a unit (V, mV or code)")
        first, n = self._range(first, count)
        core = self._recording._core()
        if unit == "code":
            values = core.codes(self._index, first, n)
        else:
            values = core.volts(self._index, first, n)
            if unit == "mV":
                values = values * 1000.0
        index = core.frame_indices(self._index, first, n).astype(np.int64)
        jumps = np.diff(index) - 1
        gaps = [(int(row) + 1, int(jumps[row])) for row in np.flatnonzero(jumps)]
        info = {
            "first_frame": int(index[0]) if n else 0,
            "gaps": gaps,
            "lost_samples_before": 0,
            "host_monotonic_ns": None,
            "host_realtime_ns": None,
            "rate_hz": self.rate_hz,
            "nominal_rate_hz": self.nominal_rate_hz,
            "rate_ppm": self.rate_ppm,
            "rate_ppm_uncertainty": self.rate_ppm_uncertainty,
            "t0_monotonic_ns": self.t0_monotonic_ns,
            "t0_realtime_ns": self.t0_realtime_ns,
            "t0_uncertainty_ns": self.t0_uncertainty_ns,
        }
        # lost_samples: the frames missing before (from the start) and between these rows, over
        # every channel, as a live measurement counts them.
        lost_frames = sum(k for _, k in gaps) + (int(index[0]) if first == 0 and n else 0)
        lost = lost_frames * len(self.table)
        rate_khz = self.nominal_rate_hz * len(self.table) / 1000.0
        return Measurement(values, lost_samples=lost, rate_khz=rate_khz, channels=self.channels, unit=unit, info=info)

    def codes(self, first: int = 0, count: Optional[int] = None) -> Measurement:
        """``data("code", first, count)``."""
        return self.data("code", first, count)

    def volts(self, first: int = 0, count: Optional[int] = None) -> Measurement:
        """``data("V", first, count)``."""
        return self.data("V", first, count)

    def frame_indices(self, first: int = 0, count: Optional[int] = None) -> np.ndarray:
        """The module's index of each stored frame (int64), lost frames counted."""
        first, n = self._range(first, count)
        return self._recording._core().frame_indices(self._index, first, n).astype(np.int64)

    def times(self, first: int = 0, count: Optional[int] = None) -> np.ndarray:
        """Seconds from the module's frame 0 to each stored frame (float64), at the time map's
        rate, or the nominal rate when none was fitted (add ``t0_realtime_ns / 1e9`` for POSIX
        time). OSError when the file has neither (frames of sync "ttl-frame")."""
        first, n = self._range(first, count)
        return self._recording._core().frame_seconds(self._index, first, n)

    def __repr__(self) -> str:
        return f"<vexa.RecordedModule {self.kind} №{self.serial}: {self.frames} frames × {len(self.table)} channels>"


class Recording:
    """An open HDF5 recording (see :func:`open`): ``modules`` in the order they were recorded,
    ``module(serial)``, and for a recording of one module its ``data``, ``codes``, ``volts``,
    ``frame_indices``, ``times``, ``gaps`` and ``frames`` directly. ``path``,
    ``format_version``, ``run_id`` (hex), ``created`` (POSIX seconds). Use it in a ``with``
    block or call ``close()``; a closed recording raises ValueError."""

    def __init__(self, path: str) -> None:
        self.path = path
        self._reading: Optional[Any] = _vexa.Reading(path)
        self.format_version = int(self._reading.format_version)
        self.run_id = bytes(self._reading.run_id).hex()
        self.created = self._reading.created_realtime_ns / 1e9
        self.modules: Tuple[RecordedModule, ...] = tuple(
            RecordedModule(self, i) for i in range(self._reading.module_count)
        )

    def _core(self) -> Any:
        if self._reading is None:
            raise ValueError(f"the recording {self.path} is closed")
        return self._reading

    def module(self, serial: str) -> RecordedModule:
        """The module with that serial; KeyError when the recording holds none."""
        for m in self.modules:
            if m.serial == serial:
                return m
        raise KeyError(f"{self.path} holds no module {serial!r} (it holds {', '.join(m.serial for m in self.modules)})")

    @property
    def only(self) -> RecordedModule:
        """The recording's one module; ValueError for an instrument's recording of several."""
        if len(self.modules) != 1:
            raise ValueError(f"{self.path} holds {len(self.modules)} modules: choose one of recording.modules")
        return self.modules[0]

    def refresh(self) -> bool:
        """Takes in what a writer flushed since the file was opened or last refreshed; True when
        anything changed."""
        changed = bool(self._core().refresh())
        if changed:
            for m in self.modules:
                m._load()
        return changed

    def close(self) -> None:
        """Closes the file (nothing when closed already)."""
        self._reading = None

    @property
    def closed(self) -> bool:
        return self._reading is None

    def __enter__(self) -> "Recording":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    # The only module's frames, for the usual recording of one module.

    @property
    def frames(self) -> int:
        return self.only.frames

    @property
    def gaps(self) -> Tuple[Tuple[int, int], ...]:
        return self.only.gaps

    def data(self, unit: str = "V", first: int = 0, count: Optional[int] = None) -> Measurement:
        return self.only.data(unit, first, count)

    def codes(self, first: int = 0, count: Optional[int] = None) -> Measurement:
        return self.only.codes(first, count)

    def volts(self, first: int = 0, count: Optional[int] = None) -> Measurement:
        return self.only.volts(first, count)

    def frame_indices(self, first: int = 0, count: Optional[int] = None) -> np.ndarray:
        return self.only.frame_indices(first, count)

    def times(self, first: int = 0, count: Optional[int] = None) -> np.ndarray:
        return self.only.times(first, count)

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{len(self.modules)} module(s)"
        return f"<vexa.Recording {self.path}: {state}>"
