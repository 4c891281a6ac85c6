"""The input limits: every reader, simulate_result_buffer, describe_memory and to_json refuse what
exceeds them, with the file (or argument) and the limit named; quarn.limits raises them for a block."""

import os
import pathlib
import subprocess
import sys
import textwrap
import threading
from typing import Any, Callable, List, Type

import pytest

import quarn
from conftest import FIXTURES

GRAPH = FIXTURES / "small/graph.json"


def test_the_defaults_are_the_library_s() -> None:
    assert quarn.current_limits() == quarn.DEFAULT_LIMITS
    assert quarn.DEFAULT_LIMITS == quarn.Limits(input_bytes=2**30, phase_tiles=2**23, string_bytes=2**16,
                                                text_bytes=2**26)


def test_a_block_sets_some_limits_and_restores_them() -> None:
    with quarn.limits(input_bytes=10) as outer:
        assert outer == quarn.current_limits() == quarn.DEFAULT_LIMITS._replace(input_bytes=10)
        with quarn.limits(string_bytes=5):
            assert quarn.current_limits() == outer._replace(string_bytes=5)
        with pytest.raises(KeyError):
            with quarn.limits(text_bytes=7):
                raise KeyError("left by an exception")
        assert quarn.current_limits() == outer
    assert quarn.current_limits() == quarn.DEFAULT_LIMITS


def test_limits_hold_for_their_own_thread() -> None:
    seen: List[quarn.Limits] = []
    with quarn.limits(input_bytes=10):
        thread = threading.Thread(target=lambda: seen.append(quarn.current_limits()))
        thread.start()
        thread.join()
    assert seen == [quarn.DEFAULT_LIMITS]


@pytest.mark.parametrize("value, error, message", [
    (-1, ValueError, "input_bytes: expected an integer in 0..18446744073709551615, got -1"),
    (2**64, ValueError, "input_bytes: expected an integer in 0..18446744073709551615, got 18446744073709551616"),
    (1.5, TypeError, "input_bytes: expected an integer, got float"),
    (True, TypeError, "input_bytes: expected an integer, got bool"),
])
def test_a_limit_is_a_64_bit_count(value: Any, error: Type[Exception], message: str) -> None:
    with pytest.raises(error) as raised:
        with quarn.limits(input_bytes=value):
            pass
    assert str(raised.value) == message


def read_in_thread(call: Callable[[], Any]) -> BaseException:
    """The exception `call` raises, run on a thread that must end within 10 s (a blocked read would not)."""
    outcome: List[BaseException] = []

    def run() -> None:
        try:
            call()
        except BaseException as error:  # noqa: B902 - handed to the test
            outcome.append(error)

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(10)
    assert not thread.is_alive(), "the read blocked"
    assert outcome, "the read succeeded"
    return outcome[0]


READERS = [quarn.read_graph, quarn.read_programs, quarn.read_layout, quarn.read_result_buffer]


@pytest.mark.parametrize("reader", READERS)
def test_readers_refuse_a_fifo_without_waiting_for_a_writer(reader: Callable[[str], Any],
                                                            tmp_path: pathlib.Path) -> None:
    fifo = tmp_path / "graph.json"
    os.mkfifo(fifo)
    error = read_in_thread(lambda: reader(str(fifo)))
    assert isinstance(error, quarn.Error)
    assert str(error) == f"{fifo}: cannot read: not a regular file (a FIFO)"


@pytest.mark.parametrize("reader", READERS)
def test_readers_refuse_devices_and_folders_by_type(reader: Callable[[str], Any], tmp_path: pathlib.Path) -> None:
    with pytest.raises(quarn.Error) as raised:
        reader("/dev/zero")
    assert str(raised.value) == "/dev/zero: cannot read: not a regular file (a character device)"
    with pytest.raises(IsADirectoryError) as folder:
        reader(str(tmp_path))
    assert folder.value.filename == str(tmp_path)
    with pytest.raises(FileNotFoundError) as missing:
        reader(str(tmp_path / "missing.json"))
    assert missing.value.filename == str(tmp_path / "missing.json")


@pytest.mark.parametrize("reader", READERS)
def test_readers_refuse_a_file_over_input_bytes(reader: Callable[[str], Any]) -> None:
    size = GRAPH.stat().st_size
    with quarn.limits(input_bytes=size - 1):
        with pytest.raises(quarn.Error) as raised:
            reader(str(GRAPH))
    assert str(raised.value) == (f"{GRAPH}: {size} bytes are more than the limit input_bytes {size - 1} "
                                 "(quarn.limits(input_bytes=N) raises it)")
    with pytest.raises(quarn.Error, match="^text: .* input_bytes"), quarn.limits(input_bytes=size - 1):
        quarn.Graph.from_json(GRAPH.read_bytes())
    with quarn.limits(input_bytes=size):
        if reader is quarn.read_graph:
            assert reader(str(GRAPH)) == quarn.Graph.from_json(GRAPH.read_text())


def layout_with_offset(offset: int) -> quarn.ProfileLayout:
    """The 2-tile sample's layout with its first tile's timestamps at `offset` in the file."""
    graph, programs = quarn.sample_graph(tiles=2, layers=1)
    layout = quarn.plan(graph, programs, code_size=0x8000, granularity="phase").layout
    assert layout is not None
    records = layout.records()
    records.tiles[0].file_offset = offset
    return quarn.ProfileLayout.from_records(records)


def test_simulate_holds_the_buffer_to_input_bytes() -> None:
    layout = layout_with_offset(2**30)
    size = quarn.result_buffer_size(layout)
    with pytest.raises(quarn.Error) as raised:
        quarn.simulate_result_buffer(layout)
    assert str(raised.value) == (f"layout: the layout needs a result buffer of {size} bytes, more than the limit "
                                 f"input_bytes {2**30} (quarn.limits(input_bytes=N) raises it)")
    small = layout_with_offset(2**16)
    with quarn.limits(input_bytes=2**16):
        with pytest.raises(quarn.Error, match="input_bytes 65536"):
            quarn.simulate_result_buffer(small)
    with quarn.limits(input_bytes=quarn.result_buffer_size(small)):
        assert len(quarn.simulate_result_buffer(small)) == quarn.result_buffer_size(small)


def test_simulate_a_plan_holds_its_buffer_to_input_bytes() -> None:
    graph, programs = quarn.sample_graph(tiles=2, layers=1)
    plan = quarn.plan(graph, programs, code_size=0x8000, granularity="phase")
    with quarn.limits(input_bytes=plan.result_buffer_size - 1):
        with pytest.raises(quarn.Error, match=r"^plan: the layout needs a result buffer of \d+ bytes, .*input_bytes"):
            quarn.simulate_result_buffer(plan, programs)
    assert len(quarn.simulate_result_buffer(plan, programs)) == plan.result_buffer_size


def graph_with_label(size: int) -> quarn.Graph:
    """The small graph with a label of `size` bytes on its first command (made under a raised limit)."""
    records = quarn.read_graph(GRAPH).records()
    phase = next(p for p in records.schedule.phases if p.get("commands"))
    phase.commands[0].metadata["label"] = "L" * size
    with quarn.limits(string_bytes=size):
        return quarn.Graph.from_records(records)


def test_a_long_string_is_refused_by_to_json_and_the_operations() -> None:
    graph = graph_with_label(2**16 + 1)
    with pytest.raises(quarn.Error) as written:
        graph.to_json()
    assert str(written.value).startswith("to_json: schedule.phases[")
    assert str(written.value).endswith(
        f".metadata.label: a string of {2**16 + 1} bytes is longer than the limit string_bytes {2**16}")
    with pytest.raises(quarn.Error, match=r"^graph: schedule\.phases\[.*string_bytes 65536$"):
        quarn.describe_memory(graph)
    with pytest.raises(quarn.Error, match="string_bytes 65536$"):
        quarn.memory_peak(graph)
    with pytest.raises(quarn.Error, match="string_bytes 65536$"):
        quarn.Graph.from_records(graph.records())
    with quarn.limits(string_bytes=2**17):
        assert quarn.Graph.from_json(graph.to_json()) == graph
        assert len(quarn.describe_memory(graph).to_json()) > 2**16


def test_reading_a_graph_applies_the_graph_limits(tmp_path: pathlib.Path) -> None:
    path = tmp_path / "graph.json"
    with quarn.limits(string_bytes=2**17):
        quarn.write_graph(graph_with_label(2**16 + 1), path)
    with pytest.raises(quarn.Error) as raised:
        quarn.read_graph(path)
    assert str(raised.value).startswith(f"{path}: schedule.phases[")
    assert str(raised.value).endswith("string_bytes 65536")
    with quarn.limits(phase_tiles=1), pytest.raises(quarn.Error) as phases:
        quarn.read_graph(GRAPH)
    assert str(phases.value).startswith(f"{GRAPH}: schedule.phases: ")
    assert str(phases.value).endswith(" phase-tiles, more than the limit phase_tiles 1")


# The refusals in a child interpreter, which reports its peak memory: each
# stops before the amplified buffer or text is made.
CHILD = textwrap.dedent(
    """
    import resource, sys, quarn
    from test_limits import graph_with_label, layout_with_offset
    layout, graph = layout_with_offset(2**30), graph_with_label(2**20)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for call in (lambda: quarn.simulate_result_buffer(layout), lambda: quarn.read_graph("/dev/zero"),
                 lambda: quarn.describe_memory(graph), graph.to_json):
        try:
            call()
            sys.exit("not refused")
        except quarn.Error:
            pass
    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
    """
)


def test_refusals_take_no_memory_for_what_they_refuse() -> None:
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(pathlib.Path(__file__).parent), os.environ.get("PYTHONPATH", "")]))
    child = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=120,
                           env=environment)
    assert child.returncode == 0, child.stderr
    assert int(child.stdout) < 100 * 1024  # KiB
