"""Errors: quarn.Error for the libraries' errors, and no crash on broken input."""

import copy
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import quarn
from conftest import FIXTURES


def test_error_is_a_value_error():
    assert issubclass(quarn.Error, ValueError)


def test_a_library_error_keeps_its_message():
    records = quarn.read_graph(FIXTURES / "small/graph.json").records()
    records.schedule.tile_count = 2000
    graph = quarn.Graph.from_records(records)
    with pytest.raises(quarn.Error) as raised:
        quarn.describe_memory(graph)
    assert "\n" not in str(raised.value) and str(raised.value)


@pytest.mark.parametrize(
    "buffer, message",
    [
        (np.zeros(8, dtype=np.int32), "buffer: expected dtype uint8, got int32"),
        ("text", "buffer: expected bytes or a C-contiguous uint8 array, got str"),
        (np.zeros((4, 4), dtype=np.uint8)[:, ::2], "buffer: expected bytes or a C-contiguous uint8 array, got ndarray"),
    ],
)
def test_buffers_of_the_wrong_form_are_rejected(buffer, message):
    layout = quarn.read_layout(FIXTURES / "expected/layout.json")
    with pytest.raises(quarn.Error) as raised:
        quarn.decode(layout, buffer)
    assert str(raised.value) == message


@pytest.mark.parametrize("name", ["bad/truncated.bin", "bad/empty.bin"])
def test_a_short_buffer_is_an_error(name):
    layout = quarn.read_layout(FIXTURES / "expected/layout.json")
    with pytest.raises(quarn.Error):
        quarn.decode(layout, quarn.read_result_buffer(FIXTURES / name), clock_hz=1)
    with pytest.raises(quarn.Error, match="clock_hz"):
        quarn.decode(layout, quarn.read_result_buffer(FIXTURES / "small/result.bin"), clock_hz=0)


# Broken documents go through every operation in a child interpreter, so that
# a crash fails the test instead of ending the test run.
CHILD = textwrap.dedent(
    """
    import json, sys, quarn
    graph_records, programs_records = json.loads(sys.stdin.read())
    outcomes = []
    def attempt(call):
        try:
            call()
            outcomes.append("ok")
        except quarn.Error as error:
            outcomes.append("error: " + str(error))
    graph = programs = None
    def read():
        global graph, programs
        graph = quarn.Graph.from_records(graph_records)
        programs = quarn.Programs.from_records(programs_records)
    attempt(read)
    if graph is not None:
        attempt(lambda: quarn.describe_memory(graph))
        attempt(lambda: quarn.describe_memory(graph).columns())
        if hasattr(quarn, "plan"):
            attempt(lambda: quarn.plan(graph, programs))
    print(json.dumps(outcomes))
    """
)


def broken_inputs():
    graph = quarn.read_graph(FIXTURES / "small/graph.json").records()
    programs = quarn.read_programs(FIXTURES / "small/programs.json").records()
    cases = {}

    def case(name, change):
        g, p = copy.deepcopy(graph), copy.deepcopy(programs)
        change(g, p)
        cases[name] = (g, p)

    def set_(record, field, value):
        record[field] = value

    case("tile_count_zero", lambda g, p: set_(g.schedule, "tile_count", 0))
    case("tile_count_beyond_device", lambda g, p: set_(g.schedule, "tile_count", 65535))
    case("allocation_tile_beyond", lambda g, p: set_(g.schedule.allocations[0], "tile", 60000))
    case("allocation_overflow", lambda g, p: (set_(g.schedule.allocations[0], "address", 2**32 - 4),
                                              set_(g.schedule.allocations[0], "size", 2**32 - 1)))
    case("live_range_inverted", lambda g, p: (set_(g.schedule.allocations[0], "live_from", 2**63),
                                              set_(g.schedule.allocations[0], "live_until", 0)))
    case("no_phases", lambda g, p: set_(g.schedule, "phases", []))
    case("step_phase_beyond", lambda g, p: set_(p.tiles[0].program.steps[0], "phase", 999))
    case("program_tile_beyond", lambda g, p: set_(p.tiles[0].program, "tile", 60000))
    case("no_plan_addresses", lambda g, p: set_(p.tiles[0], "plan_addresses", []))
    case("phases_reversed", lambda g, p: p.tiles[0].program.steps.reverse())
    case("template_region_inverted",
         lambda g, p: p.tiles[0].template_regions.append({"name": "x", "phase_instances": [{"start": 9, "end": 2}]}))
    case("staging_phase_beyond", lambda g, p: [set_(a, "kind", {"kind": "ExchangeStaging", "phase": 2**40})
                                               for a in g.schedule.allocations[:3]])
    return cases


@pytest.mark.parametrize("name, inputs", list(broken_inputs().items()))
def test_broken_documents_never_crash(name, inputs):
    import json

    child = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps(inputs), capture_output=True,
                           text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    outcomes = json.loads(child.stdout)
    assert all(o == "ok" or (o.startswith("error: ") and "\n" not in o) for o in outcomes), outcomes
