"""The whole-chip tables as columns (dicts of NumPy arrays), computed by the
host library as the command-line tool computes them."""

from __future__ import annotations

from typing import Any, Optional

import numpy.typing as npt

from . import _quarn
from ._quarn import Graph, MemoryProfile, ProfileReport
from .host import _document

__all__ = ["memory_peak", "operations", "timeline_rows"]

Columns = dict[str, npt.NDArray[Any]]


def timeline_rows(report: ProfileReport) -> Columns:
    """Every sample of a report as columns: logical_tile (-1 when the physical
    tile is not on the device), physical_tile, phase, kind, operation,
    start_cycle, end_cycle (start plus the wrapped 32-bit duration)."""
    return _quarn.timeline_rows(_document(report, ProfileReport, "report"))


def operations(report: ProfileReport) -> Columns:
    """Every operation (label) of a report across the tiles that run it,
    longest first: operation, kind, tiles, samples, total_cycles, min_cycles,
    mean_cycles, max_cycles, imbalance (max / mean), longest_logical_tile,
    longest_physical_tile, span_share."""
    return _quarn.operations(_document(report, ProfileReport, "report"))


def memory_peak(graph: Graph, memory: Optional[MemoryProfile] = None) -> Columns:
    """What fills memory at its peaks: one row per allocation live at the peak
    of the tile with the highest peak (scope "tile"), then at the chip's peak
    phase (scope "chip"), largest first. `memory` is the graph's
    quarn.MemoryProfile, described from the graph when not given; the graph is
    verified first (its errors raise quarn.Error)."""
    _document(graph, Graph, "graph")
    if memory is not None:
        _document(memory, MemoryProfile, "memory")
    return _quarn.memory_peak(graph, memory)
