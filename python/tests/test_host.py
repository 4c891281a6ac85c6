"""The host flow gives what the tool writes for the same sample."""

from typing import Any, Callable

import numpy as np
import pytest

import quarn
from conftest import FIXTURES


def expected(name: str) -> str:
    return (FIXTURES / "expected" / name).read_text()


@pytest.fixture(scope="module")
def graph() -> quarn.Graph:
    return quarn.read_graph(FIXTURES / "small/graph.json")


@pytest.fixture(scope="module")
def programs() -> quarn.Programs:
    return quarn.read_programs(FIXTURES / "small/programs.json")


def test_the_sample_is_the_tools_sample(graph: quarn.Graph, programs: quarn.Programs) -> None:
    sample_graph, sample_programs = quarn.sample_graph(tiles=2, layers=2)
    assert sample_graph == graph
    assert sample_programs == programs


def test_memory_is_the_tools(graph: quarn.Graph) -> None:
    assert quarn.describe_memory(graph).to_json() == expected("memory.json")


@pytest.mark.parametrize("form", [bytes, bytearray, memoryview, lambda b: np.frombuffer(b, dtype=np.uint8)])
def test_decoding_is_the_tools(form: Callable[[bytes], Any]) -> None:
    layout = quarn.read_layout(FIXTURES / "expected/layout.json")
    buffer = quarn.read_result_buffer(FIXTURES / "small/result.bin")
    report = quarn.decode(layout, form(buffer), clock_hz=1_000_000_000)
    assert report.to_json() == expected("report.json")


def test_memory_columns_follow_the_records(graph: quarn.Graph) -> None:
    memory = quarn.describe_memory(graph)
    columns = memory.columns()
    records = memory.records()
    rows = [(tile, region) for tile in records.tiles for region in tile.regions]
    assert list(columns) == ["tile", "physical_tile", "start", "end", "size", "live_from", "live_until",
                             "category", "name", "tensor"]
    assert all(len(column) == len(rows) for column in columns.values())
    assert columns["start"].dtype == np.uint64 and columns["end"].dtype == np.uint64
    for row, (tile, region) in enumerate(rows):
        assert columns["tile"][row] == tile.logical_tile
        assert columns["physical_tile"][row] == tile.physical_tile
        assert columns["start"][row] == region.address
        assert columns["end"][row] == region.address + region.size
        assert columns["size"][row] == region.size
        assert (columns["live_from"][row], columns["live_until"][row]) == (region.live_from, region.live_until)
        assert (columns["category"][row], columns["name"][row]) == (region.category, region.name)
        assert columns["tensor"][row] == (-1 if region.tensor is None else region.tensor)


def test_report_columns_follow_the_records() -> None:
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


def test_profile_columns_follow_the_records() -> None:
    profile = quarn.read_profile(FIXTURES / "expected/profile.json")
    columns = profile.columns()
    rows = [(tile, index, step) for tile in profile.records().tiles for index, step in enumerate(tile.steps)]
    assert len(columns["step"]) == len(rows) > 0
    for row, (tile, index, step) in enumerate(rows):
        assert (columns["tile"][row], columns["physical_tile"][row]) == (tile.tile, tile.physical_tile)
        assert columns["step"][row] == index
        for field in ("local_index", "phase", "epoch", "kind", "operation", "kernel"):
            assert columns[field][row] == step[field]


def test_columns_make_data_frames() -> None:
    pandas = pytest.importorskip("pandas")
    columns = quarn.read_report(FIXTURES / "expected/report.json").columns()
    frame = pandas.DataFrame(columns)
    assert list(frame.columns) == list(columns) and len(frame) == len(columns["step"])


def test_plan_profile_and_layout_are_the_tools(graph: quarn.Graph, programs: quarn.Programs) -> None:
    plan = quarn.plan(graph, programs, granularity="phase")
    assert plan.profile is not None and plan.layout is not None
    assert plan.profile.to_json() == expected("profile.json")
    assert plan.layout.to_json() == expected("layout.json")
    assert plan.result_buffer_size == quarn.result_buffer_size(plan.layout)


def test_templates_are_the_tools(programs: quarn.Programs) -> None:
    assert quarn.plan_templates(programs, cursor=0x4C018).to_json() == expected("templates.json")


def test_placement_is_the_tools(graph: quarn.Graph) -> None:
    placement = quarn.place(graph, runtime_end=0x5A000, code_size=0x8000, tile=1, data_size=256, alignment=16,
                            objects=[(0x1000, 0x1080), (0x2000, 0x2030)], reserve=[(0x4C018, 0x4C100)])
    assert placement.to_json() == expected("place.json")


def test_placement_on_a_range_of_tiles_stays_clear_of_the_code(graph: quarn.Graph) -> None:
    placement = quarn.place(graph, code_size=0x8000, tile=0, last_tile=1, data_size=64).records()
    code_start = placement.executable.base
    code_end = code_start + placement.executable.code_size
    assert [region.tile for region in placement.data_regions] == [0, 1]
    for region in placement.data_regions:
        assert region.base >= code_end or region.base + region.size <= code_start
    with pytest.raises(quarn.Error, match="last_tile: tile 0 is before tile 1"):
        quarn.place(graph, tile=1, last_tile=0, data_size=64)


def test_the_demos_flow_gives_the_tools_buffer() -> None:
    graph, programs = quarn.sample_graph(tiles=2, layers=2)
    plan = quarn.plan(graph, programs, runtime_end=0x5A000, code_size=0x8000, granularity="phase")
    assert plan.profile is not None and plan.layout is not None
    assert plan.layout.to_json() == expected("layout.json")
    buffer = quarn.simulate_result_buffer(plan, programs)
    assert buffer == quarn.read_result_buffer(FIXTURES / "small/result.bin")
    # A layout alone times a phase step as its first command: fewer cycles.
    assert len(quarn.simulate_result_buffer(plan.layout)) == len(buffer)
    assert quarn.simulate_result_buffer(plan.layout) != buffer
    with pytest.raises(TypeError, match="programs"):
        quarn.simulate_result_buffer(plan)
    report = quarn.decode(plan.layout, buffer, clock_hz=1_000_000_000)
    assert report.to_json() == expected("report.json")

    place = plan.placement.records()
    assert place.executable == plan.executable == {"code_size": 0x8000, "base": place.executable.base}
    tiles = plan.tiles()
    assert [t.template_region for t in tiles] == place.data_regions
    assert plan.templates.records().tiles == [t.templates for t in tiles]
    assert plan.profile.records().tiles == [t.profile for t in tiles]


def test_plan_ranges_are_the_placed_regions() -> None:
    graph, programs = quarn.sample_graph(tiles=4, layers=2)
    plan = quarn.plan(graph, programs, code_size=0x8000, static_data=[(1, 100), (1, 64, 16)])
    ranges = plan.ranges()
    rows = list(zip(ranges["tile"], ranges["kind"], ranges["index"], ranges["start"], ranges["end"]))
    regions = {t.tile: t for t in plan.tiles()}
    base = plan.executable.base
    for tile, kind, index, start, end in rows:
        if kind == "code":
            assert start == base and end - start >= 0x8000
        elif kind == "static_data":
            # The requested regions, then the template region.
            requested = regions[tile].static_data
            region = requested[index] if index < len(requested) else regions[tile].template_region
            assert index <= len(requested) and (start, end) == (region.base, region.base + region.size)
        else:
            assert kind in ("template_records", "run_tables")
            template = regions[tile].template_region
            assert template.base <= start <= end <= template.base + template.size
    assert sorted(r[2] for r in rows if r[0] == 1 and r[1] == "static_data") == [0, 1, 2]
    assert [r.size for r in regions[1].static_data] == [100, 64]
    assert regions[1].static_data[1].base % 16 == 0


def test_threads_give_the_same_plan() -> None:
    graph, programs = quarn.sample_graph(tiles=16, layers=2)
    one = quarn.plan(graph, programs, code_size=0x4000, granularity="step", threads=1)
    two = quarn.plan(graph, programs, code_size=0x4000, granularity="step", threads=2)
    assert one.templates == two.templates and one.profile == two.profile and one.layout == two.layout
    assert one.placement == two.placement


def test_without_a_granularity_there_is_no_profile(graph: quarn.Graph, programs: quarn.Programs) -> None:
    plan = quarn.plan(graph, programs, compaction=False)
    assert plan.profile is None and plan.layout is None
    assert not plan.templates.records().runs_enabled
    assert all(not t.runs for t in plan.templates.records().tiles)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda g, p: quarn.plan(g, p, granularity="fine"),
         'granularity: expected "graph", "phase" or "step", got \'fine\''),
        (lambda g, p: quarn.plan(g, p, code_size=0x90000),
         "no common tile-memory interval can hold 589824 bytes of executable code: 475136 executable bytes free, "
         "393216-byte largest gap"),
        (lambda g, p: quarn.place(g, code_size=0x90000),
         "no common tile-memory interval can hold 589824 bytes of executable code: 475136 executable bytes free, "
         "393216-byte largest gap"),
        (lambda g, p: quarn.place(g), "place: give code_size, data_size or objects"),
        (lambda g, p: quarn.place(g, data_size=4), "tile: required with data_size and objects"),
        (lambda g, p: quarn.plan(g, p, static_data=[(9, 4)]), "static_data[0].tile: tile 9 has no tile input"),
        (lambda g, p: quarn.plan(g, p, static_data=[(1,)]),
         "static_data[0]: expected (tile, size) or (tile, size, alignment), got (1,)"),
    ],
)
def test_plan_errors_keep_the_libraries_messages(graph: quarn.Graph, programs: quarn.Programs,
                                                 call: Callable[[quarn.Graph, quarn.Programs], object],
                                                 message: str) -> None:
    # Arguments out of range raise ValueError; the libraries' errors quarn.Error, a ValueError too.
    with pytest.raises(ValueError) as raised:
        call(graph, programs)
    assert str(raised.value) == message
