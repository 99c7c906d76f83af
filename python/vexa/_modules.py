"""Modules of the E14-140 and L-791 families: ADC measurements and streams, DAC, digital lines."""

from __future__ import annotations

import functools
import operator
import os
import weakref
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence, TypeVar, Union

import numpy as np

from . import _vexa
from ._measurement import Measurement
from ._table import TableLike, channel_name, parse_table

_S = TypeVar("_S", bound="_StoppableStream")
_C = TypeVar("_C", bound="_ClosesItsCore")

PathLike = Union[str, "os.PathLike[str]"]
Refill = Callable[[int], Optional[Any]]

_UNITS = ("V", "mV", "code")
_SYNCS = ("none", "analog", "ttl", "ttl-frame")
_DAC_VOLTS = 5.0
_DAC_DIVIDERS = range(1, 9)
# A block of a stream lasts about this long unless block_frames says otherwise.
_DEFAULT_BLOCK_S = 0.1


def _integer(value: Any, name: str) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{name}: give an integer, not bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name}: give an integer, not {type(value).__name__}") from None


def _positive_int(value: Any, name: str, limit: int = 0xFFFFFFFF) -> int:
    v = _integer(value, name)
    if not 1 <= v <= limit:
        raise ValueError(f"{name}: {v} is outside 1..{limit}")
    return v


def _number(value: Any, name: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name}: give a number, not {type(value).__name__}")
    v = float(value)
    if not np.isfinite(v):
        raise ValueError(f"{name}: {v} is not a finite number")
    return v


def _closes_on_interrupt(method: Callable[..., Any]) -> Callable[..., Any]:
    """Ctrl-C anywhere in a call of a module (also while its arguments are handed over) closes
    the module before KeyboardInterrupt goes on."""

    @functools.wraps(method)
    def call(self: Any, *args: Any, **kwargs: Any) -> Any:
        try:
            return method(self, *args, **kwargs)
        except KeyboardInterrupt:
            module = self if isinstance(self, _Module) else self._module
            try:
                module.close()
            except Exception:
                pass
            raise

    return call


class _Settings:
    """ADC settings of a module; a call may override some of them for itself."""

    NAMES = ("table", "rate_khz", "unit", "sync", "threshold_mv", "sync_channel", "buffer_samples")

    def __init__(self, family: str) -> None:
        self.family = family
        self.min_rate_khz, self.max_rate_khz = _vexa.adc_rate_range_khz(family)
        self.values: Dict[str, Any] = {
            "table": [0],
            "rate_khz": self.max_rate_khz,
            "unit": "V",
            "sync": "none",
            "threshold_mv": 0,
            "sync_channel": None,
            "buffer_samples": 0,
        }

    def checked(self, name: str, value: Any) -> Any:
        if name == "table":
            words = parse_table(value, self.family)
            if len(words) > 128:
                raise ValueError(f"table: at most 128 logical channels, not {len(words)}")
            return words
        if name == "rate_khz":
            v = _number(value, "rate_khz")
            if not self.min_rate_khz <= v <= self.max_rate_khz:
                raise ValueError(
                    f"rate_khz: {v:g} is outside the module's range ({self.min_rate_khz:g} to {self.max_rate_khz:g} kHz)"
                )
            return v
        if name == "unit":
            if value not in _UNITS:
                raise ValueError(f"unit: {value!r} is not a unit (V, mV or code)")
            return value
        if name == "sync":
            if value not in _SYNCS:
                raise ValueError(f"sync: {value!r} is not a mode ({', '.join(_SYNCS)})")
            return value
        if name == "threshold_mv":
            v = _integer(value, "threshold_mv")
            if not -10000 <= v <= 10000:
                raise ValueError(f"threshold_mv: {v} is outside -10000..10000")
            return v
        if name == "sync_channel":
            if value is None:
                return None
            words = parse_table([value] if not isinstance(value, str) else value, self.family)
            if len(words) != 1:
                raise ValueError("sync_channel: one channel")
            return words[0]
        if name == "buffer_samples":
            return 0 if value is None else _positive_int(value, "buffer_samples", 1 << 24)
        raise TypeError(f"unexpected setting {name!r} (settings: {', '.join(self.NAMES)})")

    def set(self, **values: Any) -> None:
        checked = {name: self.checked(name, v) for name, v in values.items()}
        self.values.update(checked)

    def merged(self, overrides: Dict[str, Any]) -> Dict[str, Any]:
        merged = dict(self.values)
        merged.update({name: self.checked(name, v) for name, v in overrides.items()})
        return merged


class _ClosesItsCore:
    """An object over a core that it closes: ``closed``, close() (what runs stopped first), and a
    ``with`` block that closes it."""

    _core: Any

    def _end_stream(self) -> None:
        raise NotImplementedError

    @property
    def closed(self) -> bool:
        return bool(self._core.closed)

    def close(self) -> None:
        """Stops what runs and closes the module(s), freeing them (nothing when closed already)."""
        self._end_stream()
        self._core.close()

    def __enter__(self: _C) -> _C:
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()


class _StoppableStream:
    """What every stream does to end: close() stops it on its core (once; not when the core is
    closed already), the end of a ``with`` block and the stream's collection close it."""

    _open: bool

    def _core(self) -> Any:
        raise NotImplementedError

    def close(self) -> None:
        """Stops the stream (nothing when it has stopped already)."""
        if self._open:
            self._open = False
            core = self._core()
            if not core.closed:
                core.stop_stream()

    @property
    def closed(self) -> bool:
        return not self._open

    def __enter__(self: _S) -> _S:
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass


class Stream(_StoppableStream):
    """Blocks of a continuous measurement, in order: iterate it.

    Each block is a :class:`Measurement` of ``block_frames`` frames; its ``lost_samples`` counts
    the samples lost since the stream started (0 while every sample arrives). Its ``first_frame``
    continues the block before (``first_frame + frames``) unless frames were lost in between:
    then it jumps by exactly the frames lost. ``times()``, ``t0`` and ``rate_hz`` date its frames
    on the module's timeline as measured up to that block. The module keeps
    measuring into its ring buffer while the loop body runs; the ring holds several blocks.
    While the program waits in other calls of the module, the blocks that arrive are queued, at
    most as many as the ring holds: beyond that the oldest are dropped and counted in the
    ``lost_samples`` of the blocks that follow, so a stream nobody reads keeps its memory.

    Closing the stream (``close()``, the end of a ``with`` block, starting another measurement,
    closing the module) stops the module's ADC. A ``for`` loop over ``m.stream()`` itself stops it
    when the loop is left, since nothing else holds the stream; leaving a loop over a stream kept
    in a variable leaves it open (a later loop goes on with the blocks that follow) until
    ``close()`` or the end of its ``with`` block.
    """

    def __init__(self, module: "_Module", settings: Dict[str, Any], block_frames: int) -> None:
        self._module = module
        self._unit = settings["unit"]
        self._channels = tuple(channel_name(w, module._family) for w in settings["table"])
        self.block_frames = block_frames
        self._open = True

    def __iter__(self) -> "Stream":
        return self

    def __next__(self) -> Measurement:
        if not self._open or self._module._core.closed:
            self._open = False
            raise StopIteration
        try:
            values, lost, rate, info = self._module._core.next_block()
        except KeyboardInterrupt:
            self._open = False
            self._module.close()
            raise
        except BaseException:
            self.close()
            raise
        return Measurement(values, lost_samples=lost, rate_khz=rate, channels=self._channels, unit=self._unit, info=info)

    def _core(self) -> Any:
        return self._module._core

    @property
    def published(self) -> Optional[Dict[str, Any]]:
        """What the publisher did (``stream(..., publish=...)``), so far or, after ``close()``, in
        all: ``messages``, ``acknowledged``, ``acknowledged_frames``, ``duplicates``, ``resent``,
        ``dropped`` and ``unacknowledged`` (lists of (first sequence, last sequence, first frame,
        frames)), ``dropped_frames``, ``unacknowledged_frames``, ``subject``, ``last_error``; None
        when the stream publishes nothing."""
        return self._module._core.publish_report()


class Dac:
    """The module's two DAC outputs (±5 V)."""

    def __init__(self, module: "_Module") -> None:
        self._module = module

    @_closes_on_interrupt
    def set(self, channel: int, volts: float) -> None:
        """Sets output ``channel`` (0 or 1) to ``volts`` at once.

        DeviceError 4 on a module without DAC, 5 while an output stream plays or when the module
        refuses.
        """
        ch = _integer(channel, "channel")
        if ch not in (0, 1):
            raise ValueError(f"channel: {channel!r} is not a DAC channel (0 or 1)")
        v = _number(volts, "volts")
        if abs(v) > _DAC_VOLTS:
            raise ValueError(f"volts: {v:g} is outside the DAC's range of -5..5 V")
        self._module._core.dac_set(ch, v)

    @_closes_on_interrupt
    def start(self, waveform: Any, rate_khz: float) -> float:
        """Starts playing ``waveform`` over and over, and returns at once.

        The ring is refilled while a call of this module waits (``acquire``, ``stream``,
        ``dio.read``, ``play``); between calls the module replays what its ring holds. Returns
        the output rate per channel in kHz. ``stop()`` ends it. ValueError for a waveform without
        frames.
        """
        frames = self._frames(waveform, "waveform", empty=False)
        return self._module._core.dac_start(frames, self._divider(rate_khz), "repeat", None)

    @_closes_on_interrupt
    def play(
        self,
        waveform: Any,
        rate_khz: float,
        *,
        refill: Optional[Refill] = None,
        duration_ms: Optional[int] = None,
        repeat: bool = False,
    ) -> None:
        """Plays ``waveform`` and returns when it has been played; both outputs then go to 0 V.

        ``waveform``: volts, shape (frames,) for channel 0 alone (channel 1 holds 0 V) or
        (frames, 2) for both. ``rate_khz``: frames per second per channel in kHz, one of the
        module's rates 100/N (N = 1..8: 100, 50, 33.33, 25, 20, 16.67, 14.29, 12.5).
        ``refill(n)``: called while playing when the module wants about ``n`` more frames; it
        returns the next frames (any number, same shapes as ``waveform``) or None when the
        waveform ends. ``repeat``: play ``waveform`` over and over (needs ``duration_ms``).
        ``duration_ms``: stop after that long at the latest. ``waveform`` may be empty only with
        ``refill``; ValueError otherwise. Ctrl-C stops the output and closes the module.
        """
        frames = self._frames(waveform, "waveform", empty=refill is not None)
        divider = self._divider(rate_khz)
        duration = 0 if duration_ms is None else _positive_int(duration_ms, "duration_ms")
        if repeat and refill is not None:
            raise ValueError("give refill or repeat, not both")
        if repeat and duration == 0:
            raise ValueError("repeat needs duration_ms: the waveform would play for ever")
        if refill is not None and not callable(refill):
            raise TypeError("refill: give a callable that takes a number of frames")
        feed = None if refill is None else self._feed(refill)
        source = "feed" if refill is not None else ("repeat" if repeat else "once")
        core = self._module._core
        core.dac_start(frames, divider, source, feed)
        try:
            core.dac_wait(duration, feed)
        finally:
            core.dac_stop()

    @_closes_on_interrupt
    def stop(self) -> None:
        """Stops the output stream; both outputs go to 0 V."""
        self._module._core.dac_stop()

    @property
    def running(self) -> bool:
        """An output stream plays."""
        return bool(self._module._core.dac_running)

    @property
    def underruns(self) -> int:
        """Frames of the last stream that held the previous level because refill was late."""
        return int(self._module._core.dac_underruns)

    @staticmethod
    def _divider(rate_khz: float) -> int:
        rate = _number(rate_khz, "rate_khz")
        for n in _DAC_DIVIDERS:
            if abs(rate - _vexa.dac_frame_rate_khz(n)) <= 0.005 * rate:
                return n
        rates = ", ".join(f"{_vexa.dac_frame_rate_khz(n):.4g}" for n in _DAC_DIVIDERS)
        raise ValueError(f"rate_khz: {rate:g} is not an output rate of the module ({rates} kHz per channel)")

    @staticmethod
    def _frames(values: Any, name: str, empty: bool = True) -> np.ndarray:
        try:
            a = np.asarray(values, dtype=np.float64)
        except (TypeError, ValueError):
            raise TypeError(f"{name}: give an array of volts") from None
        if a.ndim == 1:
            a = np.column_stack((a, np.zeros_like(a)))
        if a.ndim != 2 or a.shape[1] != 2:
            raise ValueError(f"{name}: shape {a.shape} is neither (frames,) nor (frames, 2)")
        if not empty and a.shape[0] == 0:
            raise ValueError(f"{name}: no frames to play")
        if not np.all(np.isfinite(a)):
            raise ValueError(f"{name}: holds values that are not finite")
        if a.size and np.max(np.abs(a)) > _DAC_VOLTS:
            raise ValueError(f"{name}: values outside the DAC's range of -5..5 V")
        return np.ascontiguousarray(a)

    def _feed(self, refill: Refill) -> Callable[[int], Optional[np.ndarray]]:
        def feed(n: int) -> Optional[np.ndarray]:
            got = refill(n)
            return None if got is None else self._frames(got, "refill's frames")

        return feed


class Dio:
    """The module's 16 digital inputs and 16 digital outputs."""

    def __init__(self, module: "_Module") -> None:
        self._module = module

    @_closes_on_interrupt
    def read(self) -> int:
        """The 16 inputs as a word (bit n = line n), read after everything written before."""
        return int(self._module._core.dio_read())

    @_closes_on_interrupt
    def write(self, word: int) -> None:
        """Sets the 16 outputs (bit n = line n), enabling them first."""
        w = _integer(word, "word")
        if not 0 <= w <= 0xFFFF:
            raise ValueError(f"word: {w} is outside 0..65535")
        self._module._core.dio_write(w)


class _Module(_ClosesItsCore):
    _family = ""

    def __init__(self, serial: Optional[str] = None, slot: Optional[int] = None, **settings: Any) -> None:
        if serial is not None and slot is not None:
            raise ValueError("give serial or slot, not both")
        if serial is not None and not isinstance(serial, str):
            raise TypeError(f"serial: give a str, not {type(serial).__name__}")
        if serial == "":
            raise ValueError("serial: the serial number is empty")
        if slot is not None:
            slot = _integer(slot, "slot")
            if not 0 <= slot <= 127:
                raise ValueError(f"slot: {slot} is outside 0..127")
        self._settings = _Settings(self._family)
        self._settings.set(**settings)
        self._stream: Optional["weakref.ref[Stream]"] = None
        self._core = _vexa.Module(self._family, serial, slot)
        self.dac = Dac(self)
        self.dio = Dio(self)

    # The module

    @property
    def serial(self) -> str:
        return str(self._core.serial)

    @property
    def name(self) -> str:
        return str(self._core.name)

    @property
    def revision(self) -> str:
        return str(self._core.revision)

    @property
    def slot(self) -> int:
        return int(self._core.slot)

    @property
    def has_dac(self) -> bool:
        return bool(self._core.has_dac)

    @property
    def calibration(self) -> List[float]:
        """ADC calibration from the module: the offsets of every range, then their scales."""
        return list(self._core.adc_calibration)

    def __repr__(self) -> str:
        if self.closed:
            return f"<vexa.{type(self).__name__} closed>"
        return f"<vexa.{type(self).__name__} {self.name} №{self.serial} slot {self.slot}>"

    # ADC settings

    def configure(self, **settings: Any) -> None:
        """Sets ADC settings for the calls that follow: table, rate_khz, unit, sync,
        threshold_mv, sync_channel, buffer_samples."""
        self._settings.set(**settings)

    @property
    def settings(self) -> Dict[str, Any]:
        """The ADC settings in force (a copy)."""
        return dict(self._settings.values)

    # ADC

    @_closes_on_interrupt
    def acquire(
        self,
        frames: Optional[int] = None,
        *,
        time_ms: Optional[int] = None,
        record: Optional[PathLike] = None,
        **settings: Any,
    ) -> Measurement:
        """One measurement of ``frames`` frames, or of at least ``time_ms`` milliseconds.

        Returns a :class:`Measurement` (frames × logical channels; float64 in V or mV, int16
        codes for unit "code") with ``lost_samples`` and its block info: ``first_frame`` 0 (or
        the frames lost before the first row), ``gaps`` where samples were lost between rows, and
        the rate and ``t0`` the module's clock was measured at in its latest block. A timed measurement ends on whole blocks
        of 32 frames once the time has passed, so it covers at least ``time_ms``. Any length is
        measured: the module streams into one array reserved for the result at the start. The
        only limit is the memory for that array (8 bytes a value, 2 a code): a measurement whose
        result would not fit in the memory the system has available (MemAvailable) is refused
        at once with ValueError; :meth:`stream` measures longer ones block by block.
        ``record`` writes the raw stream into that file, no header (the E14-140: 16-bit codes;
        the L-791: its 4-byte records), for :meth:`replay` or :func:`replay`; a name ending in
        ".h5" or ".hdf5" records in HDF5 instead, with the module's identity, calibration,
        table, rates and the frames' times, for :func:`vexa.open` or h5py: written while the
        module measures, flushed at least once a second, so it can be followed as it grows and
        holds every flushed block if the program dies (OSError naming it when it cannot be
        created or written; a write that fails ends the measurement). Settings given here (table, rate_khz, unit, sync, ...)
        apply to this call only. Ctrl-C stops the measurement, closes the module and raises
        KeyboardInterrupt.
        """
        if (frames is None) == (time_ms is None):
            raise ValueError("give frames or time_ms (one of them)")
        n = 0 if frames is None else _positive_int(frames, "frames", 2**63 - 1)
        t = 0 if time_ms is None else _positive_int(time_ms, "time_ms")
        s = self._settings.merged(settings)
        path = "" if record is None else _record_path(record)
        h5 = _is_h5(path)
        self._end_stream()
        values, lost, rate, info = self._core.acquire(
            **_core_settings(s), frames=n, time_ms=t, record="" if h5 else path, record_h5=path if h5 else ""
        )
        return Measurement(values, lost_samples=lost, rate_khz=rate, channels=self._names(s), unit=s["unit"], info=info)

    @_closes_on_interrupt
    def stream(
        self,
        block_frames: Optional[int] = None,
        *,
        record: Optional[PathLike] = None,
        publish: Optional[str] = None,
        subject: Optional[str] = None,
        nats_config: Optional[PathLike] = None,
        publish_buffer_s: float = 10.0,
        **settings: Any,
    ) -> Stream:
        """Starts a continuous measurement and returns its blocks as an iterator.

        ``block_frames``: frames per block (default: about 0.1 s of frames). ``close()``, the end
        of its ``with`` block or another measurement stops it, and so does leaving a ``for`` loop
        over ``m.stream(...)`` itself; a stream kept in a variable stays open after its loop (see
        :class:`Stream`). Settings given here apply to this stream.

        ``record``: an HDF5 file (".h5" or ".hdf5") that receives every block as the loop gets
        it, with its block info, and closes with the stream. It can be read while it grows
        (:func:`vexa.open`, h5py in SWMR mode), and holds every block flushed (at least once a
        second) if the program dies. OSError naming the file when it cannot be created or
        written; a write that fails ends the stream.

        ``publish``: a NATS JetStream server ("nats://HOST:PORT" or "tls://HOST:PORT") that
        receives every block as a message, as ``vexa-measure acquire --publish`` sends them
        (``vexa-measure collect`` writes them to a recording): ``subject`` (default
        "daq.HOST.SERIAL"), ``nats_config`` (the access settings file; the environment's
        VEXA_NATS_* apply too), ``publish_buffer_s`` (seconds of data kept while the server is
        away; past it the newest blocks are dropped and reported). A thread sends, so the loop never
        waits for the network; closing the stream waits up to 10 s for the last acknowledgements.
        ``stream.published`` gives the publisher's account (messages, acknowledged, dropped, ...).
        ConnectionError naming the server when it cannot be reached or refuses the access.
        """
        s = self._settings.merged(settings)
        if block_frames is None:
            frames_per_s = s["rate_khz"] * 1000.0 / len(s["table"])
            block_frames = max(32, int(frames_per_s * _DEFAULT_BLOCK_S) // 32 * 32)
        bf = _positive_int(block_frames, "block_frames")
        path = "" if record is None else _record_path(record)
        if path and not _is_h5(path):
            raise ValueError(f"record: a stream records in HDF5 only: name a .h5 or .hdf5 file, not {path}")
        if publish is not None and not (isinstance(publish, str) and publish.startswith(("nats://", "tls://"))):
            raise ValueError(f"publish: a server address nats://HOST:PORT or tls://HOST:PORT, not {publish!r}")
        if publish is not None and "@" in publish:
            raise ValueError("publish: no credentials in the address; give them in nats_config or VEXA_NATS_*")
        if publish is None and (subject is not None or nats_config is not None):
            raise ValueError("subject and nats_config go with publish")
        if not publish_buffer_s > 0:
            raise ValueError("publish_buffer_s: give more than 0 seconds")
        self._end_stream()
        self._core.start_stream(
            **_core_settings(s),
            block_frames=bf,
            record_h5=path,
            publish=publish or "",
            subject=subject or "",
            nats_config="" if nats_config is None else os.fspath(nats_config),
            publish_buffer_s=float(publish_buffer_s),
        )
        stream = Stream(self, s, bf)
        self._stream = weakref.ref(stream)
        return stream

    def replay(self, path: PathLike, table: Optional[TableLike] = None, *, unit: Optional[str] = None) -> Measurement:
        """A raw measurement file of this module's family as values, with this module's
        calibration; table and unit default to the settings (see :func:`replay`)."""
        s = self._settings.merged({k: v for k, v in (("table", table), ("unit", unit)) if v is not None})
        return replay(path, s["table"], kind=self._family, unit=s["unit"], calibration=self.calibration)

    def _end_stream(self) -> None:
        stream = self._stream() if self._stream is not None else None
        if stream is not None:
            stream.close()
        self._stream = None

    def _names(self, s: Dict[str, Any]) -> List[str]:
        return [channel_name(w, self._family) for w in s["table"]]


def _core_settings(s: Dict[str, Any]) -> Dict[str, Any]:
    return {
        "table": s["table"],
        "rate_khz": s["rate_khz"],
        "unit": s["unit"],
        "sync": s["sync"],
        "threshold_mv": s["threshold_mv"],
        "sync_channel": s["sync_channel"],
        "buffer_samples": s["buffer_samples"],
    }


def _record_path(record: PathLike) -> str:
    path = os.path.abspath(os.fspath(record))
    folder = os.path.dirname(path)
    if not os.path.isdir(folder):
        raise FileNotFoundError(f"record: the folder {folder} does not exist")
    return path


def _is_h5(path: str) -> bool:
    return path.lower().endswith((".h5", ".hdf5"))


class E140(_Module):
    """An E14-140 USB module, opened by serial number, by slot, or the first one found.

    Use it in a ``with`` block (or call ``close()``). Keyword settings for the ADC: ``table``
    (logical channels: "X1,X2:2.5", "X1-Y1:10", "32;1;" or a list of control words; inputs
    X1..X16, Y1..Y16 and X1-Y1..X16-Y16, ranges 10, 2.5, 0.625, 0.15625 V), ``rate_khz``
    (0.01 to 200, settled by the module), ``unit`` ("V", "mV", "code"), ``sync`` ("none",
    "analog", "ttl", "ttl-frame"), ``threshold_mv`` and ``sync_channel`` (analog
    synchronisation: the physical input watched, with its range, as "X3:2.5" or a control word,
    measured whether the table holds it or not; not a position in the table; default the input
    of the table's first entry), ``buffer_samples`` (the driver's ring). ``dac`` and ``dio``
    reach the outputs and the digital lines. NoDeviceError when no such module answers;
    DeviceError when this process has it open already.
    """

    _family = "E140"


class L791(_Module):
    """An L-791 PCI board: as :class:`E140`, with its own table and ranges.

    ``table``: a list of control words or "w;w;" text (bits 0-4 input, bit 5 differential,
    bits 6-8 range code: 10, 5, 2.5, 1.25, 0.625, 0.312, 0.156, 0.078 V); digital-input and
    averaged entries are not served. ``rate_khz`` 0.01 to 400; ``sync`` "none", "ttl" or
    "ttl-frame". The DAC offers ``set`` only. ``acquire(..., record=path)`` writes the board's
    4-byte records; ``replay`` (or ``vexa.replay(path, table, kind="l791")``) reads them back.
    """

    _family = "L791"


_KINDS = {"e140": "E140", "l791": "L791"}
# Calibration coefficients of a family: offsets of its ranges, then their scales.
_CALIBRATION = {"E140": 8, "L791": 16}


def replay(
    path: PathLike,
    table: TableLike,
    *,
    kind: str,
    unit: str = "V",
    calibration: Optional[Sequence[float]] = None,
) -> Measurement:
    """Values of a raw measurement file, without a module.

    A raw file holds no header, so the call says what recorded it: ``kind`` "e140" (16-bit
    codes) or "l791" (4-byte records), required; ``table``: the table the file was recorded with
    (sample k belongs to logical channel k mod its length); ``calibration``: the module's ADC
    coefficients (``m.calibration``: 8 for an E14-140, 16 for an L-791; default offsets 0 and
    scales 1). A trailing incomplete frame is left out. The result has ``first_frame`` 0 and no
    host times nor rate (``t0``, ``rate_hz`` None). ValueError when L-791 records name other table
    positions than their place: the file was recorded with another table, or by an E14-140.
    """
    if not isinstance(kind, str):
        raise TypeError(f"kind: give a str, not {type(kind).__name__}")
    family = _KINDS.get(kind.lower())
    if family is None:
        raise ValueError(f"kind: {kind!r} is not a module kind (e140 or l791)")
    p = os.fspath(path)
    if os.path.isdir(p):
        raise IsADirectoryError(f"replay: {p} is a directory, not a raw measurement file")
    if not os.path.isfile(p):
        raise FileNotFoundError(f"replay: no such file: {p}")
    words = parse_table(table, family)
    if unit not in _UNITS:
        raise ValueError(f"unit: {unit!r} is not a unit (V, mV or code)")
    koef = [] if calibration is None else [_number(k, "calibration") for k in calibration]
    if koef and len(koef) != _CALIBRATION[family]:
        raise ValueError(f"calibration: give the {_CALIBRATION[family]} coefficients of the module, not {len(koef)}")
    values, lost, rate, info = _vexa.replay(p, family, words, unit, koef)
    return Measurement(values, channels=[channel_name(w, family) for w in words], unit=unit, info=info)
