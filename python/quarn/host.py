"""The host flow with the options of the command-line tool, as keyword arguments."""

from . import _quarn

# The defaults live in the C++ option records (quarn_host::HostOptions,
# quarn_json::PlaceRequest); the keyword arguments take them from there.
_PLAN = _quarn._defaults["plan"]
_PLACE = _quarn._defaults["place"]


def plan(graph, programs, *, runtime_end=_PLAN["runtime_end"], code_size=_PLAN["code_size"],
         compaction=_PLAN["compaction"], static_data=(), granularity=None,
         profile_output_offset=_PLAN["profile_output_offset"], boundary_samples=_PLAN["boundary_samples"],
         threads=_PLAN["threads"]):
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
    on `threads` threads with the same result for any count. The input is
    verified first; every failure raises quarn.Error.
    """
    requests = []
    for request in static_data:
        request = tuple(request)
        if len(request) not in (2, 3):
            raise _quarn.Error(f"static_data: expected (tile, size) or (tile, size, alignment), got {request!r}")
        requests.append(request if len(request) == 3 else request + (_PLAN["static_data_alignment"],))
    return _quarn._plan(graph, programs, runtime_end, code_size, compaction, requests, granularity,
                        profile_output_offset, boundary_samples, threads)


def place(graph, *, runtime_end=_PLACE["runtime_end"], code_size=None, tile=None, data_size=None,
          alignment=_PLACE["alignment"], objects=None, allow_interleaved=_PLACE["allow_interleaved"], reserve=()):
    """Placements on a verified graph, as the tool's `place` command makes them; returns a quarn.Placement.

    `code_size`: the common base of an executable image of that many bytes.
    `tile` with `data_size` (and `alignment`): one static data region there.
    `tile` with `objects` (pairs `(start, end)`): the objects packed into the
    tile's free gaps (`allow_interleaved` lets them into the interleaved
    block). `reserve`: further `(start, end)` ranges to keep free on the tile.
    """
    return _quarn._place(graph, runtime_end, code_size, tile, data_size, alignment,
                         None if objects is None else [tuple(o) for o in objects], allow_interleaved,
                         [tuple(r) for r in reserve])
