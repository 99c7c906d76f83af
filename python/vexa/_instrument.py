"""Several modules as one instrument: started together, their frames merged onto one timeline."""

from __future__ import annotations

import math
import weakref
from typing import Any, Dict, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np

from . import _vexa
from ._modules import PathLike, _ClosesItsCore, _integer, _is_h5, _positive_int, _record_path, _Settings, _StoppableStream
from ._table import channel_name

_SYNCS = ("clock", "ttl-start", "none")
# Settings an instrument takes per module: the merged values are volts, and the instrument sets
# every module's synchronisation itself.
_MODULE_SETTINGS = ("table", "rate_khz", "buffer_samples")
# A block of every module lasts about this long unless block_frames says otherwise.
_DEFAULT_BLOCK_S = 0.05
ModuleSpec = Union[str, Tuple[str, Any], Dict[str, Any]]


class Alignment(NamedTuple):
    """Where a module's frames lie on the leader's timeline: its frame position of leader frame
    n is ``offset_frames + rate_ratio * n``; ``offset_ns`` is the time of its frame 0 minus the
    leader's; ``uncertainty_ns`` the expanded uncertainty of where its data sit (0 for the
    leader and on one clock). ``valid`` False until it is known (ttl-start and none measure the
    rates first): its rows are absent until then."""

    valid: bool
    offset_frames: float
    rate_ratio: float
    offset_ns: float
    uncertainty_ns: float


class ModuleState(NamedTuple):
    """One module of a merged result: its settled sample rate (kHz; a clock follower's is the
    leader's), samples its driver overwrote before they were read since the start, frames it
    delivered, its own rate measured against the host clock (None until measured) and its
    alignment."""

    serial: str
    rate_khz: float
    lost_samples: int
    delivered_frames: int
    rate_hz: Optional[float]
    rate_ppm: Optional[float]
    rate_ppm_uncertainty: Optional[float]
    alignment: Alignment


class MergedData:
    """Frames of several modules on the leader's frame index.

    ``values``: frames × every module's channels (module after module, in table order), float64
    volts, NaN where a module's data is missing; ``present``: frames × modules, True where the
    module's row holds its data (a module's loss, or a row it did not cover, is NaN and False,
    never a neighbour's data moved into the gap). ``columns``: "SERIAL:channel" of every column;
    ``serials``: the modules in order; ``leader``: its index; ``sync``.

    ``first_frame``: the leader's frame index of the first row (rows follow one another; a
    stream's block after blocks dropped from its queue jumps by ``dropped_frames``).
    ``t0_monotonic_ns`` and ``t0`` (POSIX seconds): the time of the leader's frame 0, its
    channel 0, on CLOCK_MONOTONIC_RAW and the realtime clock; ``dt_ns``: the time between two
    frames on the leader's measured timeline; None until the leader's rate is measured.
    ``channel_offsets_ns``: conversion offset of every column against its module's channel 0
    (channel k of a multiplexed module is converted k conversion periods after channel 0).
    ``modules``: a :class:`ModuleState` per module; ``alignment``, ``lost_samples``: theirs, in
    module order.
    """

    def __init__(
        self, fields: Dict[str, Any], columns: Sequence[str], serials: Sequence[str], widths: Sequence[int]
    ) -> None:
        self._widths = tuple(widths)
        self.values: np.ndarray = fields["values"]
        self.present: np.ndarray = fields["present"]
        self.columns: Tuple[str, ...] = tuple(columns)
        self.serials: Tuple[str, ...] = tuple(serials)
        self.sync: str = fields["sync"]
        self.leader: int = int(fields["leader"])
        self.first_frame: int = int(fields["first_frame"])
        self.dropped_frames: int = int(fields["dropped_frames"])
        self.t0_monotonic_ns: Optional[int] = fields["t0_monotonic_ns"]
        t0_realtime = fields["t0_realtime_ns"]
        self.t0: Optional[float] = None if t0_realtime is None else t0_realtime / 1e9
        self.dt_ns: Optional[float] = fields["dt_ns"]
        self.channel_offsets_ns: np.ndarray = np.asarray(fields["channel_offsets_ns"], dtype=np.float64)
        self.modules: Tuple[ModuleState, ...] = tuple(
            ModuleState(
                serial=m["serial"],
                rate_khz=float(m["rate_khz"]),
                lost_samples=int(m["lost_samples"]),
                delivered_frames=int(m["delivered_frames"]),
                rate_hz=m["rate_hz"],
                rate_ppm=m["rate_ppm"],
                rate_ppm_uncertainty=m["rate_ppm_uncertainty"],
                alignment=Alignment(**m["alignment"]),
            )
            for m in fields["modules"]
        )

    @property
    def frames(self) -> int:
        return int(self.values.shape[0])

    @property
    def alignment(self) -> Tuple[Alignment, ...]:
        return tuple(m.alignment for m in self.modules)

    @property
    def lost_samples(self) -> Tuple[int, ...]:
        return tuple(m.lost_samples for m in self.modules)

    def module(self, which: Union[int, str]) -> np.ndarray:
        """The columns of one module (by index or serial number): a view of ``values``."""
        index = _module_index(which, self.serials, "module")
        first = sum(self._widths[:index])
        return self.values[:, first : first + self._widths[index]]

    def frame_indices(self) -> np.ndarray:
        """The leader's frame index of every row (int64)."""
        return np.arange(self.frames, dtype=np.int64) + self.first_frame

    def times(self) -> np.ndarray:
        """Seconds of every row after the leader's frame 0 on its measured timeline (add ``t0``
        for POSIX time); ValueError before the leader's rate is measured."""
        if self.dt_ns is None:
            raise ValueError("times: the leader's rate has not been measured yet (too short a measurement)")
        return self.frame_indices() * (self.dt_ns / 1e9)

    def __repr__(self) -> str:
        return f"<vexa.MergedData {self.frames} frames × {len(self.columns)} channels of {len(self.serials)} modules, {self.sync}>"


def _module_index(which: Any, serials: Sequence[str], name: str) -> int:
    if isinstance(which, str):
        if which not in serials:
            raise ValueError(f"{name}: {which!r} is not one of the modules ({', '.join(serials)})")
        return serials.index(which)
    index = _integer(which, name)
    if not 0 <= index < len(serials):
        raise ValueError(f"{name}: {index} is not a module's index (0 to {len(serials) - 1})")
    return index


def _module_entry(entry: Any, defaults: Dict[str, Any]) -> Tuple[str, Dict[str, Any]]:
    if isinstance(entry, str):
        serial, settings = entry, {}
    elif isinstance(entry, tuple) and len(entry) == 2:
        serial, settings = entry[0], {"table": entry[1]}
    elif isinstance(entry, dict):
        settings = dict(entry)
        serial = settings.pop("serial", None)
        if serial is None:
            raise ValueError("modules: a dict needs its 'serial'")
    else:
        raise TypeError(f"modules: give serials, (serial, table) pairs or dicts, not {type(entry).__name__}")
    if not isinstance(serial, str) or not serial:
        raise ValueError(f"modules: {serial!r} is not a serial number")
    unknown = set(settings) - set(_MODULE_SETTINGS)
    if unknown:
        raise TypeError(
            f"modules: {serial}: unexpected setting {sorted(unknown)[0]!r} (settings: {', '.join(_MODULE_SETTINGS)})"
        )
    return serial, {**defaults, **settings}


def _h5_record_path(record: Optional[PathLike]) -> str:
    path = "" if record is None else _record_path(record)
    if path and not _is_h5(path):
        raise ValueError(f"record: an instrument records in HDF5 only: name a .h5 or .hdf5 file, not {path}")
    return path


def _hold_seconds(hold: float, sync: str) -> float:
    if isinstance(hold, bool) or not isinstance(hold, (int, float)) or not hold >= 0:
        raise ValueError(f"hold: {hold!r} is not a number of seconds (0 or more)")
    if sync == "clock" and hold != 0:
        raise ValueError("hold: on one clock nothing is estimated and no row is held back")
    return float(hold)


class InstrumentStream(_StoppableStream):
    """Merged blocks of a continuous measurement, in order: iterate it.

    Each block is a :class:`MergedData`. Its ``first_frame`` continues the block before
    (``first_frame + frames``); merged blocks that came together while the loop body ran are
    queued, at most what the modules' rings hold, beyond that the oldest are dropped and
    counted in ``dropped_frames``, and the next block jumps by exactly those frames. A module's
    own losses are NaN rows marked absent, counted in its ``lost_samples``. Nothing is read while
    the loop body runs: a body slower than the modules lets their rings overrun (a held-up
    stream is otherwise read back whole, every module's backlog before a follower is judged).

    Closing the stream (``close()``, the end of its ``with`` block, another measurement, closing
    the instrument) stops every module; a ``for`` loop over ``inst.stream()`` itself stops it
    when left. A module's failure ends the stream with DeviceError naming the module, after the
    blocks merged before it.
    """

    def __init__(self, instrument: "Instrument") -> None:
        self._instrument = instrument
        self.block_frames = int(instrument._core.stream_block_frames)
        self._open = True

    def __iter__(self) -> "InstrumentStream":
        return self

    def __next__(self) -> MergedData:
        core = self._instrument._core
        if not self._open or core.closed:
            self._open = False
            raise StopIteration
        try:
            fields = core.next_block()
        except KeyboardInterrupt:
            self._open = False
            self._instrument.close()
            raise
        except BaseException:
            self.close()
            raise
        if fields is None:
            self._open = False
            raise StopIteration
        return self._instrument._data(fields)

    def _core(self) -> Any:
        return self._instrument._core


class Instrument(_ClosesItsCore):
    """Several E14-140s and L-791s measured as one instrument, on one timeline.

    ``modules``: one entry per module, in order: its serial number (the family is found), a
    ``(serial, table)`` pair, or a dict with ``serial`` and any of ``table``, ``rate_khz``,
    ``buffer_samples`` (as for :class:`E140` / :class:`L791`; tables in the module's family's
    syntax). Keyword settings (``table``, ``rate_khz``, ``buffer_samples``) apply to every module
    whose entry does not set them.

    ``sync``: "clock" (the leader passes its conversion clock to the followers, wired to its
    clock output: E14-140s only, every table of the same length; frame n is the same instant on
    every module), "ttl-start" (one TTL pulse starts every module, each on its own crystal; the
    rates are measured and the followers resampled onto the leader's frames) or "none" (a
    software start, the default as on the command line; offsets and drift estimated from
    arrival times, with their uncertainty).
    ``leader``: index or serial of the module whose frames index the timeline.
    ``start_output``: ttl-start only, ``(module, line)``: that module's digital output line
    (0-15) gives the start pulse once every module is armed; None: the pulse comes from the lab.

    Use it in a ``with`` block or call ``close()``. NoDeviceError naming a serial no module of
    either family answers to (the modules opened before it are closed again); ValueError for an
    instrument that cannot start as set (an L-791 on one clock, tables of unequal length),
    naming the module. The one-thread rule of the modules holds: the instrument's modules count
    as modules of the process.
    """

    def __init__(
        self,
        modules: Sequence[ModuleSpec],
        sync: str = "none",
        leader: Union[int, str] = 0,
        start_output: Optional[Tuple[Union[int, str], int]] = None,
        **settings: Any,
    ) -> None:
        if isinstance(modules, (str, bytes)) or not isinstance(modules, Sequence):
            raise TypeError("modules: give a list of modules")
        if not modules:
            raise ValueError("modules: an instrument needs at least one module")
        if sync not in _SYNCS:
            raise ValueError(f"sync: {sync!r} is not a mode ({', '.join(_SYNCS)})")
        unknown = set(settings) - set(_MODULE_SETTINGS)
        if unknown:
            raise TypeError(f"unexpected setting {sorted(unknown)[0]!r} (settings: {', '.join(_MODULE_SETTINGS)})")
        entries = [_module_entry(m, settings) for m in modules]
        serials = [s for s, _ in entries]
        if len(set(serials)) != len(serials):
            twice = next(s for s in serials if serials.count(s) > 1)
            raise ValueError(f"modules: {twice} is named twice")
        self._leader = _module_index(leader, serials, "leader")
        self._start_output: Optional[Tuple[int, int]] = None
        if start_output is not None:
            if sync != "ttl-start":
                raise ValueError("start_output: only for sync 'ttl-start'")
            if not isinstance(start_output, tuple) or len(start_output) != 2:
                raise TypeError("start_output: give (module, digital output line)")
            line = _integer(start_output[1], "start_output line")
            if not 0 <= line <= 15:
                raise ValueError(f"start_output: digital output line {line} does not exist (0 to 15)")
            self._start_output = (_module_index(start_output[0], serials, "start_output module"), line)
        self.sync = sync
        self._stream: Optional["weakref.ref[InstrumentStream]"] = None
        self._core = _vexa.Instrument(serials)
        try:
            found = self._core.modules()
            self._families = [family for _, family, _ in found]
            self._descriptions = [description for _, _, description in found]
            self._settings: List[Dict[str, Any]] = []
            for (serial, given), family in zip(entries, self._families):
                s = _Settings(family)
                try:
                    s.set(**given)
                except (ValueError, TypeError) as e:
                    raise type(e)(f"{serial}: {e}") from None
                self._settings.append(s.values)
        except BaseException:
            self._core.close()
            raise
        self.serials: Tuple[str, ...] = tuple(serials)
        self.columns: Tuple[str, ...] = tuple(
            f"{serial}:{channel_name(w, family)}"
            for serial, family, s in zip(self.serials, self._families, self._settings)
            for w in s["table"]
        )

    @property
    def leader(self) -> int:
        return self._leader

    @property
    def descriptions(self) -> Tuple[str, ...]:
        """"E14-140 №1D356895 (slot 0)" of every module."""
        return tuple(self._descriptions)

    def __repr__(self) -> str:
        state = "closed" if self.closed else ", ".join(self.serials)
        return f"<vexa.Instrument {self.sync} {state}>"

    def acquire(
        self,
        frames: Optional[int] = None,
        *,
        time_ms: Optional[int] = None,
        seconds: Optional[float] = None,
        block_frames: Optional[int] = None,
        hold: Optional[float] = None,
        record: Optional[PathLike] = None,
    ) -> MergedData:
        """One measurement of ``frames`` merged frames (the leader's), or of at least ``time_ms``
        milliseconds (or ``seconds``) of the leader's timeline; a :class:`MergedData`.

        Every module starts as ``sync`` says and stops at the end. The result is kept in memory
        (8 bytes a value and a byte per module and frame): one that would not fit in the memory
        the system has available is refused at once with ValueError; :meth:`stream` measures any
        length. ``block_frames``: frames of every module's blocks (default about 50 ms of the
        leader's, also for a shorter measurement: its last block is cut). DeviceError naming
        the module when one fails or is lost mid-run, or, on one clock, when a follower's count
        falls behind the leader's (its clock does not arrive). ``hold``: ttl-start and none merge
        the leader's rows this many seconds late (default 5, at most the whole measurement: its
        end merges the rest), so that the other modules' rows are placed with the rates measured
        over that much more time (tens of us off where the first rows merged at once are off by
        hundreds); 0 merges rows as soon as every module has them.
        ``record``: an HDF5 file (".h5" or ".hdf5") that receives the run, one group per module
        with its codes and blocks as that module delivered them, its settings, the sync mode and
        its alignment on the leader's timeline (:func:`vexa.open` reads it back); created before
        measuring (OSError when it cannot be).
        Ctrl-C stops the measurement, closes the instrument and raises KeyboardInterrupt.
        """
        given = [x is not None for x in (frames, time_ms, seconds)]
        if sum(given) != 1:
            raise ValueError("give frames, time_ms or seconds (one of them)")
        n = 0 if frames is None else _positive_int(frames, "frames", 2**63 - 1)
        if seconds is not None:
            if isinstance(seconds, bool) or not isinstance(seconds, (int, float)) or not seconds > 0:
                raise ValueError(f"seconds: {seconds!r} is not a positive number of seconds")
            time_ms = math.ceil(seconds * 1000)
        t = 0 if time_ms is None else _positive_int(time_ms, "time_ms")
        # Blocks of about 50 ms also for a short measurement (cut to its frames at the end): a
        # block is what a follower's count is judged by on one clock.
        bf = self._default_block_frames() if block_frames is None else _positive_int(block_frames, "block_frames")
        hold_s = None if hold is None else _hold_seconds(hold, self.sync)
        path = _h5_record_path(record)
        self._end_stream()
        try:
            fields = self._core.acquire(
                self._core_modules(),
                self.sync,
                self._leader,
                self._start_output,
                frames=n,
                time_ms=t,
                block_frames=bf,
                hold_seconds=hold_s,
                record_h5=path,
            )
        except KeyboardInterrupt:
            self.close()
            raise
        return self._data(fields)

    def stream(
        self, block_frames: Optional[int] = None, hold: float = 0.0, *, record: Optional[PathLike] = None
    ) -> InstrumentStream:
        """Starts a continuous measurement and returns its merged blocks as an iterator
        (:class:`InstrumentStream`). ``block_frames``: frames of every module's blocks (default
        about 50 ms of the leader's); a merged block holds the rows every module has covered,
        so its length varies around it. ``hold``: ttl-start and none merge the leader's rows
        this many seconds late, as :meth:`acquire` does by default; a stream holds nothing by
        default (it is watched as it comes; ``hold=5`` trades 5 s of latency and the rows'
        memory for rows placed tens of us closer at the start). ``record``: an HDF5 file (".h5"
        or ".hdf5") that receives the run as :meth:`acquire` records it, every module's blocks as
        they arrive whether the loop takes the merged blocks or not; closed when the stream stops
        (OSError there, or from the loop, when it cannot be written)."""
        bf = 0 if block_frames is None else _positive_int(block_frames, "block_frames")
        hold_s = _hold_seconds(hold, self.sync)
        path = _h5_record_path(record)
        self._end_stream()
        self._core.start_stream(
            self._core_modules(),
            self.sync,
            self._leader,
            self._start_output,
            block_frames=bf,
            hold_seconds=hold_s,
            record_h5=path,
        )
        stream = InstrumentStream(self)
        self._stream = weakref.ref(stream)
        return stream

    def _default_block_frames(self) -> int:
        s = self._settings[self._leader]
        return max(32, int(s["rate_khz"] * 1000.0 / len(s["table"]) * _DEFAULT_BLOCK_S))

    def _core_modules(self) -> List[Tuple[List[int], float, int]]:
        return [(s["table"], s["rate_khz"], s["buffer_samples"]) for s in self._settings]

    def _data(self, fields: Dict[str, Any]) -> MergedData:
        return MergedData(fields, self.columns, self.serials, [len(s["table"]) for s in self._settings])

    def _end_stream(self) -> None:
        stream = self._stream() if self._stream is not None else None
        if stream is not None:
            stream.close()
        self._stream = None

