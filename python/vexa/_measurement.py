"""Measured frames as a NumPy array that also tells how it was measured."""

from __future__ import annotations

from typing import Any, Optional, Sequence, Tuple

import numpy as np


class Measurement(np.ndarray):
    """Frames × logical channels: float64 in V or mV, int16 raw codes for unit "code".

    Attributes: ``lost_samples`` (samples the driver overwrote before they were read, since the
    measurement started; 0 when every sample arrived), ``rate_khz`` (the sample rate the module
    settled), ``channels`` (readable name of each column), ``unit`` ("V", "mV" or "code").
    Views and slices keep the attributes.
    """

    lost_samples: int
    rate_khz: float
    channels: Tuple[str, ...]
    unit: str

    def __new__(
        cls,
        values: np.ndarray,
        *,
        lost_samples: int = 0,
        rate_khz: float = 0.0,
        channels: Sequence[str] = (),
        unit: str = "V",
    ) -> "Measurement":
        obj = np.asarray(values).view(cls)
        obj.lost_samples = int(lost_samples)
        obj.rate_khz = float(rate_khz)
        obj.channels = tuple(channels)
        obj.unit = unit
        return obj

    def __array_finalize__(self, obj: Optional[Any]) -> None:
        self.lost_samples = getattr(obj, "lost_samples", 0)
        self.rate_khz = getattr(obj, "rate_khz", 0.0)
        self.channels = getattr(obj, "channels", ())
        self.unit = getattr(obj, "unit", "V")

    @property
    def frames(self) -> int:
        """Number of frames (rows)."""
        return int(self.shape[0]) if self.ndim else 0
