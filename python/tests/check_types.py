"""Type-checks the package's stubs and sources with `mypy --strict` against the
example of docs/python.md and the pytest suite.

Usage: check_types.py WORK_DIR, with PYTHONPATH naming the folder that holds
the built package quarn/ and QUARN_SOURCE_DIR the repository.
"""

import os
import pathlib
import re
import subprocess
import sys


def main() -> int:
    work = pathlib.Path(sys.argv[1])
    work.mkdir(parents=True, exist_ok=True)
    source = pathlib.Path(os.environ["QUARN_SOURCE_DIR"])
    package_dir = os.environ["PYTHONPATH"].split(os.pathsep)[0]
    text = (source / "docs" / "python.md").read_text()
    match = re.search(r"```python\n(.*?)```", text.split("## Example", 1)[1], re.S)
    assert match is not None, "docs/python.md: no example"
    example = work / "docs_example.py"
    example.write_text(match.group(1))
    tests = sorted(str(p) for p in (source / "python" / "tests").glob("*.py"))
    command = [sys.executable, "-m", "mypy", "--strict", "--config-file", str(source / "python" / "mypy.ini"),
               "--cache-dir", str(work / "cache"),
               "--no-error-summary", str(example), *tests]
    result = subprocess.run(command, env={**os.environ, "MYPYPATH": package_dir}, capture_output=True,
                            text=True)
    sys.stdout.write(result.stdout)
    sys.stderr.write(result.stderr)
    print(f"mypy --strict on the docs example and {len(tests)} test files: exit code {result.returncode}")
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
