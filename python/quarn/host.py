"""The host flow with the options of the command-line tool, as keyword arguments.

Every function checks its arguments before the libraries see them: a wrong
type raises TypeError naming the argument, an integer out of its range
ValueError naming the argument and the range; an error of the libraries
raises quarn.Error.
"""

from __future__ import annotations

from typing import Any, Iterable, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _quarn
from ._checks import integer as _integer
from ._quarn import Graph, MemoryProfile, Placement, Plan, ProfileLayout, ProfileReport, Programs, Templates

__all__ = ["decode", "describe_memory", "place", "plan", "plan_templates", "result_buffer_size", "sample_graph",
           "simulate_result_buffer"]

U16 = 2**16 - 1
U32 = 2**32 - 1
U64 = 2**64 - 1

Buffer = Union[bytes, bytearray, memoryview, npt.NDArray[np.uint8]]

# The defaults live in the C++ option records (quarn_host::HostOptions,
# quarn_host::PlaceRequest, quarn_host::DecodeOptions and the demo's
# quarn_sample::SampleOptions); the keyword arguments take them from there.
_PLAN = _quarn._defaults["plan"]
_PLACE = _quarn._defaults["place"]
_DECODE = _quarn._defaults["decode"]
_SAMPLE = _quarn._defaults["sample"]


def _optional_integer(value: object, name: str, low: int, high: int) -> Optional[int]:
    return None if value is None else _integer(value, name, low, high)


def _flag(value: object, name: str) -> bool:
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name}: expected a bool, got {type(value).__name__}")
    return bool(value)


def _document(value: object, kind: type, name: str) -> Any:
    if not isinstance(value, kind):
        raise TypeError(f"{name}: expected a quarn.{kind.__name__}, got {type(value).__name__}")
    return value


def _tuples(value: object, name: str, lengths: Tuple[int, ...], what: str) -> list[Tuple[Any, ...]]:
    if isinstance(value, (str, bytes)) or not isinstance(value, Iterable):
        raise TypeError(f"{name}: expected a sequence of {what}, got {type(value).__name__}")
    items = []
    for index, item in enumerate(value):
        if isinstance(item, (str, bytes)) or not isinstance(item, Iterable):
            raise TypeError(f"{name}[{index}]: expected {what}, got {type(item).__name__}")
        entry = tuple(item)
        if len(entry) not in lengths:
            raise ValueError(f"{name}[{index}]: expected {what}, got {entry!r}")
        items.append(entry)
    return items


def _ranges(value: object, name: str) -> list[Tuple[int, int]]:
    return [(_integer(start, f"{name}[{i}][0]", 0, U32), _integer(end, f"{name}[{i}][1]", 0, U32))
            for i, (start, end) in enumerate(_tuples(value, name, (2,), "(start, end)"))]


def plan(graph: Graph, programs: Programs, *, runtime_end: int = _PLAN["runtime_end"],
         code_size: int = _PLAN["code_size"], compaction: bool = _PLAN["compaction"],
         static_data: Iterable[Sequence[int]] = (), granularity: Optional[str] = None,
         profile_output_offset: int = _PLAN["profile_output_offset"],
         boundary_samples: bool = _PLAN["boundary_samples"], threads: int = _PLAN["threads"]) -> Plan:
    """Plans a graph and its tile programs; returns a quarn.Plan.

    Places the common executable image of `code_size` bytes above
    `runtime_end`, then on each tile the `static_data` regions asked for
    (tuples `(tile, size)` or `(tile, size, alignment)`, by default with the
    alignment of the host's `StaticDataRequest`), then the tile's template
    records, patches and run tables, and
    plans the templates and runs there (`compaction=False` plans no runs). With
    a `granularity` ("graph", "phase" or "step") it also builds every tile's
    profile steps and their layout in the host result buffer, from
    `profile_output_offset`, with shared boundary timestamps or
    (`boundary_samples=False`) a start and an end per step. Per-tile work runs
    on `threads` threads (1..1024) with the same result for any count. The
    input is verified first; its errors raise quarn.Error.
    """
    _document(graph, Graph, "graph")
    _document(programs, Programs, "programs")
    requests = []
    for index, request in enumerate(_tuples(static_data, "static_data", (2, 3),
                                            "(tile, size) or (tile, size, alignment)")):
        name = f"static_data[{index}]"
        requests.append((_integer(request[0], name + "[0]", 0, U16), _integer(request[1], name + "[1]", 0, U32),
                         _integer(request[2] if len(request) == 3 else _PLAN["static_data_alignment"],
                                  name + "[2]", 0, U32)))
    if granularity is not None:
        if not isinstance(granularity, str):
            raise TypeError(f"granularity: expected None or a str, got {type(granularity).__name__}")
        if granularity not in _quarn._granularities:
            names = [f'"{name}"' for name in _quarn._granularities]
            raise ValueError(f"granularity: expected {', '.join(names[:-1])} or {names[-1]}, got {granularity!r}")
    return _quarn._plan(graph, programs, _integer(runtime_end, "runtime_end", 0, U32),
                        _integer(code_size, "code_size", 0, U32), _flag(compaction, "compaction"), requests,
                        granularity, _integer(profile_output_offset, "profile_output_offset", 0, U64),
                        _flag(boundary_samples, "boundary_samples"), _integer(threads, "threads", 1, 1024))


def place(graph: Graph, *, runtime_end: int = _PLACE["runtime_end"], code_size: Optional[int] = None,
          tile: Optional[int] = None, last_tile: Optional[int] = None, data_size: Optional[int] = None,
          alignment: int = _PLACE["alignment"], objects: Optional[Iterable[Sequence[int]]] = None,
          allow_interleaved: bool = _PLACE["allow_interleaved"],
          reserve: Iterable[Sequence[int]] = ()) -> Placement:
    """Placements on a verified graph, as the tool's `place` command makes them; returns a quarn.Placement.

    `code_size`: the common base of an executable image of that many bytes.
    `tile` with `data_size` (and `alignment`): one static data region there,
    clear of the code image; with `last_tile`, one on each tile `tile` ..
    `last_tile`.
    `tile` with `objects` (pairs `(start, end)`): the objects packed into the
    tile's free gaps (`allow_interleaved` lets them into the interleaved
    block). `reserve`: further `(start, end)` ranges to keep free on the tile.
    """
    _document(graph, Graph, "graph")
    return _quarn._place(graph, _integer(runtime_end, "runtime_end", 0, U32),
                         _optional_integer(code_size, "code_size", 0, U32), _optional_integer(tile, "tile", 0, U16),
                         _optional_integer(last_tile, "last_tile", 0, U16),
                         _optional_integer(data_size, "data_size", 0, U32), _integer(alignment, "alignment", 0, U32),
                         None if objects is None else _ranges(objects, "objects"),
                         _flag(allow_interleaved, "allow_interleaved"), _ranges(reserve, "reserve"))


def plan_templates(programs: Programs, cursor: int = 0, compaction: bool = _PLAN["compaction"],
                   threads: int = _PLAN["threads"]) -> Templates:
    """Every tile's static templates and compact runs planned from the same cursor (the tool's `templates`
    command), as quarn.Templates."""
    _document(programs, Programs, "programs")
    return _quarn.plan_templates(programs, _integer(cursor, "cursor", 0, U32), _flag(compaction, "compaction"),
                                 _integer(threads, "threads", 1, 1024))


def decode(layout: ProfileLayout, buffer: Buffer, clock_hz: int = _DECODE["clock_hz"]) -> ProfileReport:
    """Decodes a host result buffer (bytes, bytearray, memoryview or a C-contiguous uint8 array) with a
    profile layout into a quarn.ProfileReport; clock_hz (1..2**64-1) is recorded in the report."""
    _document(layout, ProfileLayout, "layout")
    return _quarn.decode(layout, buffer, _integer(clock_hz, "clock_hz", 1, U64))


def describe_memory(graph: Graph) -> MemoryProfile:
    """The allocator memory profile of every tile of a graph (verified first), as a quarn.MemoryProfile."""
    return _quarn.describe_memory(_document(graph, Graph, "graph"))


def simulate_result_buffer(source: Union[Plan, ProfileLayout], programs: Optional[Programs] = None) -> bytes:
    """The bytes a device might write: a deterministic stand-in for demonstrations.

    With a quarn.Plan (made with a granularity) and the quarn.Programs it was
    made from, the buffer the tool's demo simulates: every kernel command
    takes its own time and a profile step the sum of the commands it covers,
    so one run gives the same cycles at every granularity. With a
    quarn.ProfileLayout alone, each step is timed from its own metadata (a
    `phase` step as its first command).
    """
    if isinstance(source, Plan):
        if programs is None:
            raise TypeError("programs: expected the quarn.Programs the plan was made from, got None")
        return _quarn._simulate_plan_buffer(source, _document(programs, Programs, "programs"))
    if programs is not None:
        raise TypeError("programs: only with a quarn.Plan, not with a quarn.ProfileLayout")
    return _quarn.simulate_result_buffer(_document(source, ProfileLayout, "layout"))


def result_buffer_size(layout: ProfileLayout) -> int:
    """Bytes a host result buffer needs for a layout's timestamps."""
    return _quarn.result_buffer_size(_document(layout, ProfileLayout, "layout"))


def sample_graph(tiles: int = _SAMPLE["tiles"], layers: int = _SAMPLE["layers"],
                 seed: int = _SAMPLE["seed"]) -> Tuple[Graph, Programs]:
    """The built-in deterministic sample graph and its tile programs, as (quarn.Graph, quarn.Programs);
    tiles 1..1472, layers 1..2**32-1."""
    return _quarn.sample_graph(_integer(tiles, "tiles", 1, 1472), _integer(layers, "layers", 1, U32),
                               _integer(seed, "seed", 0, U64))


def _plan_repr(self: Plan) -> str:
    # Every planned tile has exactly one "code" range.
    tiles = int(np.count_nonzero(self.ranges()["kind"] == "code"))
    profile = "no profile" if self.layout is None else f"result buffer {self.result_buffer_size} bytes"
    return f"<quarn.Plan: {tiles} tiles, {profile}>"


Plan.__repr__ = _plan_repr  # type: ignore[method-assign,assignment]
