"""The example of docs/python.md runs as written and draws its figure."""

import re

from conftest import SOURCE_DIR


def example_code():
    text = (SOURCE_DIR / "docs" / "python.md").read_text()
    section = text.split("## Example", 1)[1]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_the_example_writes_its_figure(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    exec(compile(example_code(), "docs/python.md", "exec"), {"__name__": "example"})
    figure = tmp_path / "tile-memory.png"
    assert figure.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    assert figure.stat().st_size > 10_000
    assert capsys.readouterr().out.startswith("uint8 (256, 64) (512,) ")
