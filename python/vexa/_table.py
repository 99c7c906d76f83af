"""Control tables from Python values: text forms and sequences of control words."""

from __future__ import annotations

import operator
from typing import List, Sequence, Union

from . import _vexa

TableLike = Union[str, Sequence[int]]

# Input ranges in volts by range code.
E140_RANGES = (10.0, 2.5, 0.625, 0.15625)
L791_RANGES = (10.0, 5.0, 2.5, 1.25, 0.625, 0.312, 0.156, 0.078)


def _words(values: Sequence[int]) -> List[int]:
    words = []
    for v in values:
        try:
            w = operator.index(v)
        except TypeError:
            raise TypeError(f"table: control words are integers, not {type(v).__name__}") from None
        if not 0 <= w <= 0xFFFFFFFF:
            raise ValueError(f"table: control word {w} is outside 0..4294967295")
        words.append(w)
    return words


def parse_table(table: TableLike, family: str) -> List[int]:
    """Control words of a table given as text or as a sequence of integers.

    E14-140 text: "32;1;" or the control-table dialog's names "X1-Y1:10,X2:2.5". L-791 text:
    the words separated by ";" only. The words are checked against the module when measuring.
    """
    if isinstance(table, str):
        if family == "E140":
            return list(_vexa.parse_table(table))
        fields = [f.strip() for f in table.split(";")]
        if fields and fields[-1] == "":
            fields.pop()
        if not fields or not all(f.isdigit() for f in fields):
            raise ValueError(f"table: '{table}' is not an L-791 table (control words separated by ';')")
        return _words([int(f) for f in fields])
    if isinstance(table, (bytes, bytearray)):
        raise TypeError("table: give a str or a sequence of control words, not bytes")
    try:
        values = list(table)
    except TypeError:
        raise TypeError(f"table: give a str or a sequence of control words, not {type(table).__name__}") from None
    if not values:
        raise ValueError("table: at least one logical channel")
    return _words(values)


def channel_name(word: int, family: str) -> str:
    """The readable entry of a control word: "X1-Y1:10", "Y3:2.5"."""
    if family == "E140":
        return _vexa.readable_entry(word)
    ch = word & 31
    if word & 32:
        name = f"X{(ch & 15) + 1}-Y{(ch & 15) + 1}"
    else:
        name = f"X{ch + 1}" if ch < 16 else f"Y{ch - 15}"
    return f"{name}:{L791_RANGES[(word >> 6) & 7]:g}"
