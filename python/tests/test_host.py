"""The host flow gives what the tool writes for the same sample."""

import numpy as np
import pytest

import quarn
from conftest import FIXTURES


def expected(name):
    return (FIXTURES / "expected" / name).read_text()


@pytest.fixture(scope="module")
def graph():
    return quarn.read_graph(FIXTURES / "small/graph.json")


@pytest.fixture(scope="module")
def programs():
    return quarn.read_programs(FIXTURES / "small/programs.json")


def test_the_sample_is_the_tools_sample(graph, programs):
    sample_graph, sample_programs = quarn.sample_graph(tiles=2, layers=2)
    assert sample_graph == graph
    assert sample_programs == programs


def test_memory_is_the_tools(graph):
    assert quarn.describe_memory(graph).to_json() == expected("memory.json")


@pytest.mark.parametrize("form", [bytes, bytearray, memoryview, lambda b: np.frombuffer(b, dtype=np.uint8)])
def test_decoding_is_the_tools(form):
    layout = quarn.read_layout(FIXTURES / "expected/layout.json")
    buffer = quarn.read_result_buffer(FIXTURES / "small/result.bin")
    report = quarn.decode(layout, form(buffer), clock_hz=1_000_000_000)
    assert report.to_json() == expected("report.json")


def test_memory_columns_follow_the_records(graph):
    memory = quarn.describe_memory(graph)
    columns = memory.columns()
    records = memory.records()
    rows = [(tile, region) for tile in records.tiles for region in tile.regions]
    assert list(columns) == ["tile", "physical_tile", "start", "end", "size", "live_from", "live_until",
                             "category", "name", "tensor"]
    assert all(len(column) == len(rows) for column in columns.values())
    assert columns["start"].dtype == np.uint32 and columns["end"].dtype == np.uint64
    for row, (tile, region) in enumerate(rows):
        assert columns["tile"][row] == tile.logical_tile
        assert columns["physical_tile"][row] == tile.physical_tile
        assert columns["start"][row] == region.address
        assert columns["end"][row] == region.address + region.size
        assert columns["size"][row] == region.size
        assert (columns["live_from"][row], columns["live_until"][row]) == (region.live_from, region.live_until)
        assert (columns["category"][row], columns["name"][row]) == (region.category, region.name)
        assert columns["tensor"][row] == (-1 if region.tensor is None else region.tensor)


def test_report_columns_follow_the_records():
    report = quarn.read_report(FIXTURES / "expected/report.json")
    columns = report.columns()
    rows = [(tile, index, sample) for tile in report.records().tiles for index, sample in enumerate(tile.samples)]
    assert len(columns["step"]) == len(rows) > 0
    for row, (tile, index, sample) in enumerate(rows):
        assert columns["physical_tile"][row] == tile.physical_tile
        assert columns["step"][row] == index
        for field in ("local_index", "phase", "epoch", "kind", "operation", "kernel"):
            assert columns[field][row] == sample.step[field]
        assert columns["metadata"][row] == [(m.name, m.value) for m in sample.step.metadata]
        assert (columns["start_cycle"][row], columns["end_cycle"][row]) == (sample.start_cycle, sample.end_cycle)


def test_profile_columns_follow_the_records():
    profile = quarn.read_profile(FIXTURES / "expected/profile.json")
    columns = profile.columns()
    rows = [(tile, index, step) for tile in profile.records().tiles for index, step in enumerate(tile.steps)]
    assert len(columns["step"]) == len(rows) > 0
    for row, (tile, index, step) in enumerate(rows):
        assert (columns["tile"][row], columns["physical_tile"][row]) == (tile.tile, tile.physical_tile)
        assert columns["step"][row] == index
        for field in ("local_index", "phase", "epoch", "kind", "operation", "kernel"):
            assert columns[field][row] == step[field]


def test_columns_make_data_frames():
    pandas = pytest.importorskip("pandas")
    columns = quarn.read_report(FIXTURES / "expected/report.json").columns()
    frame = pandas.DataFrame(columns)
    assert list(frame.columns) == list(columns) and len(frame) == len(columns["step"])
