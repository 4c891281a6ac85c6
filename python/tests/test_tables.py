"""The whole-chip tables as columns: the timeline's rows, the operations across
tiles and what fills the memory peaks, checked against straightforward
recomputations from the report and the memory profile."""

import collections
from typing import DefaultDict, Dict, Tuple

import numpy as np
import pytest

import quarn


def _run(tiles: int = 6) -> Tuple[quarn.Graph, quarn.ProfileReport]:
    graph, programs = quarn.sample_graph(tiles=tiles, layers=2)
    plan = quarn.plan(graph, programs, runtime_end=0x5A000, code_size=0x8000, granularity="phase")
    assert plan.layout is not None
    report = quarn.decode(plan.layout, quarn.simulate_result_buffer(plan, programs), clock_hz=1000000)
    return graph, report


def test_timeline_rows_one_per_sample() -> None:
    _, report = _run()
    rows = quarn.timeline_rows(report)
    samples = report.columns()
    assert set(rows) == {"logical_tile", "physical_tile", "phase", "kind", "operation", "start_cycle", "end_cycle"}
    assert len(rows["phase"]) == len(samples["phase"])
    np.testing.assert_array_equal(rows["physical_tile"], samples["physical_tile"])
    np.testing.assert_array_equal(rows["phase"], samples["phase"])
    assert list(rows["operation"]) == list(samples["operation"])
    duration = (samples["end_cycle"].astype(np.int64) - samples["start_cycle"].astype(np.int64)) % 2**32
    np.testing.assert_array_equal(rows["end_cycle"] - rows["start_cycle"], duration)
    assert rows["logical_tile"].dtype == np.int32
    # The sample's tiles are logical 0..5 in order.
    assert sorted(set(rows["logical_tile"].tolist())) == list(range(6))


def test_operations_match_a_recomputation() -> None:
    _, report = _run()
    table = quarn.operations(report)
    rows = quarn.timeline_rows(report)
    per_tile: DefaultDict[str, DefaultDict[int, int]] = collections.defaultdict(lambda: collections.defaultdict(int))
    for tile, op, start, end in zip(rows["logical_tile"], rows["operation"], rows["start_cycle"], rows["end_cycle"]):
        per_tile[op][int(tile)] += int(end - start)
    assert sorted(table["operation"]) == sorted(per_tile)
    span = int(rows["end_cycle"].max() - rows["start_cycle"].min())
    for i, op in enumerate(table["operation"]):
        cycles = per_tile[op]
        assert table["tiles"][i] == len(cycles)
        assert table["min_cycles"][i] == min(cycles.values())
        assert table["max_cycles"][i] == max(cycles.values())
        mean = sum(cycles.values()) / len(cycles)
        assert abs(table["mean_cycles"][i] - mean) < 1e-9
        assert abs(table["imbalance"][i] - max(cycles.values()) / mean) < 1e-9
        assert cycles[int(table["longest_logical_tile"][i])] == max(cycles.values())
        assert abs(table["span_share"][i] - max(cycles.values()) / span) < 1e-12
    assert list(table["max_cycles"]) == sorted(table["max_cycles"], reverse=True)


def test_memory_peak_matches_a_recomputation() -> None:
    graph, _ = _run()
    memory = quarn.describe_memory(graph)
    peak = quarn.memory_peak(graph)
    assert set(peak["scope"]) == {"tile", "chip"}
    regions = memory.columns()
    phases = len(graph.records().schedule.phases)
    live: Dict[Tuple[int, int], int] = collections.defaultdict(int)  # (tile, phase) -> bytes
    for tile, size, first, last in zip(regions["tile"], regions["size"], regions["live_from"], regions["live_until"]):
        for phase in range(int(first), min(int(last), phases - 1) + 1):
            live[(int(tile), phase)] += int(size)
    chip: Dict[int, int] = collections.defaultdict(int)
    for (tile, phase), size in live.items():
        chip[phase] += size
    tile_rows = peak["scope"] == "tile"
    chip_rows = peak["scope"] == "chip"
    assert peak["peak_bytes"][tile_rows][0] == max(live.values())
    assert peak["peak_bytes"][chip_rows][0] == max(chip.values())
    for rows in (tile_rows, chip_rows):
        assert peak["bytes"][rows].sum() == peak["peak_bytes"][rows][0]
        assert abs(peak["share"][rows].sum() - 1.0) < 1e-9
        assert list(peak["bytes"][rows]) == sorted(peak["bytes"][rows], reverse=True)
    # The same breakdown from a memory profile given.
    again = quarn.memory_peak(graph, memory)
    for name in peak:
        assert list(again[name]) == list(peak[name])


def test_tables_check_their_arguments() -> None:
    graph, report = _run(tiles=2)
    with pytest.raises(TypeError, match="report: expected a quarn.ProfileReport"):
        quarn.operations(graph)  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="memory: expected a quarn.MemoryProfile"):
        quarn.memory_peak(graph, report)  # type: ignore[arg-type]
