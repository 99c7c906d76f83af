"""Exceptions of the vexa package."""

from __future__ import annotations

from typing import Optional


class DeviceError(Exception):
    """The module failed.

    ``code`` is the components' error code (1 to 7) and ``text`` its Russian text, as the
    components' ``TextError`` gives it; for a failure the components report by state rather
    than by code (the module was disconnected, a measurement stopped) ``code`` is None and
    ``text`` says what happened.
    """

    def __init__(self, text: str, code: Optional[int] = None) -> None:
        super().__init__(text if code is None else f"{text} (code {code})")
        self.text = text
        self.code = code


class NoDeviceError(DeviceError):
    """No module of the family answers at the serial number or slot asked for."""
