"""Errors: quarn.Error and its subclass of each kind for the libraries' errors, and no crash on broken input."""

import copy
import pickle
import subprocess
import sys
import textwrap
from typing import Any, Callable, List, Optional, Tuple, Type

import numpy as np
import pytest

import quarn
from conftest import FIXTURES


def test_error_is_a_value_error() -> None:
    assert issubclass(quarn.Error, ValueError)


KIND_CLASSES = [quarn.InvalidInputError, quarn.MismatchError, quarn.DoesNotFitError]


@pytest.mark.parametrize("error_class", [pytest.param(c, id=c.__name__) for c in [quarn.Error, *KIND_CLASSES]])
def test_error_classes_belong_to_the_package(error_class: Type[quarn.Error]) -> None:
    assert error_class.__module__ == "quarn" and error_class.__qualname__ == error_class.__name__
    assert getattr(quarn, error_class.__name__) is error_class and error_class.__name__ in quarn.__all__
    assert issubclass(error_class, quarn.Error) and error_class.__doc__
    again = pickle.loads(pickle.dumps(error_class("what went wrong")))
    assert type(again) is error_class and str(again) == "what went wrong"


def small_graph() -> quarn.Graph:
    return quarn.read_graph(FIXTURES / "small/graph.json")


def expected_layout() -> quarn.ProfileLayout:
    return quarn.read_layout(FIXTURES / "expected/layout.json")


# Errors of each kind, from the libraries and from the bindings' own checks:
# (call, the class of its kind, a part of the message).
KINDS: List[Tuple[str, Callable[[], object], Type[quarn.Error], str]] = [
    ("template_instances_of_different_lengths",
     lambda: quarn.plan_templates(quarn.read_programs(FIXTURES / "bad/programs_template_phases.json")),
     quarn.InvalidInputError, "tile 0: template r instances have different phase counts"),
    ("value_of_the_wrong_type", lambda: quarn.read_graph(FIXTURES / "bad/wrong_type.json"), quarn.InvalidInputError,
     "wrong_type.json: schedule.allocations[1].size: expected an unsigned 32-bit integer"),
    ("buffer_of_the_wrong_dtype", lambda: quarn.decode(expected_layout(), np.zeros(8, dtype=np.int32)),
     quarn.InvalidInputError, "buffer: expected dtype uint8, got int32"),
    ("programs_of_another_graph",
     lambda: quarn.plan(small_graph(), quarn.read_programs(FIXTURES / "bad/programs_phase.json")),
     quarn.MismatchError, "phase 999 is not below the schedule's 49 phases"),
    ("buffer_of_another_layout",
     lambda: quarn.decode(expected_layout(), quarn.read_result_buffer(FIXTURES / "bad/truncated.bin")),
     quarn.MismatchError, "100 bytes are too few for the layout"),
    ("code_fits_nowhere", lambda: quarn.place(small_graph(), code_size=0x90000), quarn.DoesNotFitError,
     "no common tile-memory interval can hold 589824 bytes of executable code"),
]


@pytest.mark.parametrize("call, error_class, message", [pytest.param(*k[1:], id=k[0]) for k in KINDS])
def test_each_kind_raises_its_class(call: Callable[[], object], error_class: Type[quarn.Error],
                                    message: str) -> None:
    with pytest.raises(quarn.Error) as raised:
        call()
    assert type(raised.value) is error_class, raised.value
    assert message in str(raised.value)


def test_a_library_error_keeps_its_message() -> None:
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
def test_buffers_of_the_wrong_form_are_rejected(buffer: Any, message: str) -> None:
    layout = quarn.read_layout(FIXTURES / "expected/layout.json")
    with pytest.raises(quarn.Error) as raised:
        quarn.decode(layout, buffer)
    assert str(raised.value) == message


@pytest.mark.parametrize("name", ["bad/truncated.bin", "bad/empty.bin"])
def test_a_short_buffer_is_an_error(name: str) -> None:
    layout = quarn.read_layout(FIXTURES / "expected/layout.json")
    with pytest.raises(quarn.Error):
        quarn.decode(layout, quarn.read_result_buffer(FIXTURES / name), clock_hz=1)
    with pytest.raises(ValueError, match="clock_hz"):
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
        attempt(lambda: quarn.plan(graph, programs, code_size=0x4000, granularity="step", threads=2))
        attempt(lambda: quarn.plan_templates(programs))
        attempt(lambda: quarn.place(graph, code_size=0x4000, tile=1, data_size=64, objects=[(0, 16)]))
    print(json.dumps(outcomes))
    """
)


def first(items: List[Any], kind: str) -> Any:
    return next(item for item in items if item.kind == kind)


# The kinds of broken records the verifier rejects, made from the small
# sample: (name, change to the graph and programs records, start of the error
# that describing memory must give, or None when the graph stays sound and
# planning must fail on the programs).
BROKEN: List[Tuple[str, Callable[[Any, Any], object], Optional[str]]] = [
    ("command_tile", lambda g, p: first(g.schedule.phases, "Compute").commands[0].__setitem__("tile", 2000),
     "schedule.phases[0].commands[0].tile: tile 2000"),
    ("transfer_tile",
     lambda g, p: next(ph for ph in g.schedule.phases if ph.kind == "Exchange" and ph.transfers)
     .transfers[0].__setitem__("source_tile", 9), "schedule.phases["),
    ("allocation_tile", lambda g, p: g.schedule.allocations[1].__setitem__("tile", 60000),
     "schedule.allocations[1].tile: tile 60000"),
    ("slice_tile", lambda g, p: g.host_inputs[0].slices[0].__setitem__("tile", 60000),
     "host_inputs[0].slices[0].tile: physical tile 60000"),
    ("live_from_beyond", lambda g, p: g.schedule.allocations[1].__setitem__("live_from", 1000000),
     "schedule.allocations[1].live_from: phase 1000000"),
    ("live_range_inverted", lambda g, p: (g.schedule.allocations[1].__setitem__("live_from", 3),
                                          g.schedule.allocations[1].__setitem__("live_until", 2)),
     "schedule.allocations[1].live_until: phase 2 is before live_from 3"),
    ("no_phases", lambda g, p: g.schedule.__setitem__("phases", []), "schedule."),
    ("staging_phase", lambda g, p: g.schedule.allocations[0].__setitem__(
        "kind", {"kind": "ExchangeStaging", "phase": 2**40}), "schedule.allocations[0].kind.phase: "),
    ("staging_in_compute_phase", lambda g, p: g.schedule.allocations[0].__setitem__(
        "kind", {"kind": "ExchangeStaging", "phase": 0}), "schedule.allocations[0].kind.phase: phase 0 is a compute"),
    ("tile_count_zero", lambda g, p: g.schedule.__setitem__("tile_count", 0), "schedule.tile_count: tile_count 0"),
    ("tile_count_beyond_device", lambda g, p: g.schedule.__setitem__("tile_count", 65535),
     "schedule.tile_count: tile_count 65535"),
    ("allocation_end", lambda g, p: (g.schedule.allocations[1].__setitem__("address", 2**32 - 16),
                                     g.schedule.allocations[1].__setitem__("size", 32)),
     "schedule.allocations[1].size: "),
    ("layout_tile", lambda g, p: g.schedule.layouts[0].tiles.append(3), "schedule.layouts[0].tiles[2]: tile 3"),
    ("peak_sram_tile", lambda g, p: g.schedule.peak_sram.__setitem__("12", 0), "schedule.peak_sram.12: tile 12"),
    ("initial_buffer_end", lambda g, p: (g.initial_buffers[0].__setitem__("address", 2**32 - 8),
                                         g.initial_buffers[0].__setitem__("words", [1, 2, 3])),
     "initial_buffers[0].words: "),
    ("program_tile", lambda g, p: p.tiles[0].program.__setitem__("tile", 2), None),
    ("step_phase_beyond", lambda g, p: first(p.tiles[0].program.steps, "Exchange").__setitem__("phase", 999), None),
    ("phases_reversed", lambda g, p: p.tiles[0].program.steps.reverse(), None),
    ("step_op", lambda g, p: first(p.tiles[0].program.steps, "Compute").command.__setitem__("op", 4), None),
    ("input_addresses", lambda g, p: first(p.tiles[0].program.steps, "Compute").command.input_addresses.append(0),
     None),
    ("no_plan_addresses", lambda g, p: p.tiles[0].__setitem__("plan_addresses", []), None),
    ("template_range_empty", lambda g, p: p.tiles[0].template_regions[0].phase_instances[0].__setitem__("end", 1),
     None),
    ("template_ranges_overlap",
     lambda g, p: p.tiles[0].template_regions[0].phase_instances[1].__setitem__("start", 3), None),
    ("template_range_beyond",
     lambda g, p: p.tiles[0].template_regions[0].phase_instances[1].__setitem__("end", 4000), None),
]


def broken_inputs() -> List[Any]:
    graph = quarn.read_graph(FIXTURES / "small/graph.json").records()
    programs = quarn.read_programs(FIXTURES / "small/programs.json").records()
    cases = []
    for name, change, memory_error in BROKEN:
        g, p = copy.deepcopy(graph), copy.deepcopy(programs)
        change(g, p)
        cases.append(pytest.param((g, p), memory_error, id=name))
    return cases


@pytest.mark.parametrize("inputs, memory_error", broken_inputs())
def test_broken_documents_never_crash(inputs: Tuple[Any, Any], memory_error: Optional[str]) -> None:
    import json

    child = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps(inputs), capture_output=True,
                           text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    outcomes = json.loads(child.stdout)
    assert all(o == "ok" or (o.startswith("error: ") and "\n" not in o) for o in outcomes), outcomes
    read, memory, columns, plan, templates, place = outcomes
    assert read == "ok"
    if memory_error is None:
        assert memory == "ok" and place == "ok"
        assert plan.startswith("error: tiles[0]") or plan.startswith("error: tile 0: "), plan
    else:
        assert memory.startswith("error: " + memory_error), outcomes
        assert plan.startswith("error: " + memory_error) and place.startswith("error: " + memory_error), outcomes
