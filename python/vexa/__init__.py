"""Measure with the maker's data-acquisition modules into NumPy arrays.

    import vexa
    with vexa.E140(serial="1D356895") as m:
        data = m.acquire(table="X1,X2:2.5", frames=100_000, rate_khz=200)

The package runs the module components' supervision steps while Python waits in its calls
(with the GIL released), so a script needs no event loop. Ctrl-C during a call stops the
measurement, closes the module and raises KeyboardInterrupt. All modules of a process are
opened and used from one thread: the one that opened the first module still open. A module is
opened once per process; ``acquire`` measures any length its result's memory allows.
"""

from __future__ import annotations

from typing import List, NamedTuple, Optional

from . import _vexa
from ._errors import DeviceError, NoDeviceError
from ._instrument import Alignment, Instrument, InstrumentStream, MergedData, ModuleState
from ._measurement import Measurement
from ._modules import E140, L791, Dac, Dio, Stream, replay
from ._recording import RecordedModule, Recording, open

__all__ = [
    "Alignment",
    "Dac",
    "Device",
    "DeviceError",
    "Dio",
    "E140",
    "Instrument",
    "InstrumentStream",
    "L791",
    "Measurement",
    "MergedData",
    "ModuleState",
    "NoDeviceError",
    "RecordedModule",
    "Recording",
    "Stream",
    "devices",
    "error_text",
    "open",
    "replay",
]


class Device(NamedTuple):
    """One device present: kind ("E140", "L791", "L502", "E502"), serial number, name, and
    the driver slot (None for the L-502/E-502 family)."""

    kind: str
    serial: str
    name: str
    slot: Optional[int]


def devices() -> List[Device]:
    """The devices present: the driver's slots in order, then L-502 boards and E-502 modules."""
    return [Device(*d) for d in _vexa.devices()]


def error_text(code: int) -> str:
    """The components' text of an error code ("Неизвестная ошибка" for an unknown one)."""
    return str(_vexa.error_text(code))
