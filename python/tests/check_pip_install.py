"""Installs the package with pip into a fresh venv and imports it from elsewhere.

Usage: check_pip_install.py SOURCE_DIR WORK_DIR VERSION

Copies the sources (without build trees and version control) to WORK_DIR,
creates a venv there with --system-site-packages (NumPy and the build tools
come from the system), runs `pip install --no-build-isolation .` in the copy,
then imports quarn in another folder and checks __version__, the package
metadata and that it was imported from the venv.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path


def run(command: list[str], cwd: Path) -> str:
    print("+", " ".join(command), flush=True)
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        sys.stdout.write(result.stdout[-20000:])
        sys.stderr.write(result.stderr[-20000:])
        raise SystemExit(f"failed with exit code {result.returncode}: {' '.join(command)}")
    return result.stdout


def main() -> None:
    source, work, version = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
    shutil.rmtree(work, ignore_errors=True)
    copy = work / "source"
    shutil.copytree(source, copy, symlinks=True,
                    ignore=shutil.ignore_patterns(".git", "build", "out", "*.egg-info", "__pycache__", ".venv"))
    venv = work / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], work)
    python = str(venv / "bin" / "python")
    # The build compiles the libraries again: through ccache when there is one.
    if shutil.which("ccache") and "CMAKE_CXX_COMPILER_LAUNCHER" not in os.environ:
        os.environ["CMAKE_CXX_COMPILER_LAUNCHER"] = "ccache"
    run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "."], copy)
    elsewhere = work / "elsewhere"
    elsewhere.mkdir()
    environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    check = (
        "import importlib.metadata, sys, quarn\n"
        "assert quarn.__file__.startswith(sys.prefix), (quarn.__file__, sys.prefix)\n"
        "assert quarn.__version__ == sys.argv[1], quarn.__version__\n"
        "assert importlib.metadata.version('quarn') == sys.argv[1]\n"
        "assert quarn.f143_encode(__import__('numpy').ones(4, 'float32'), 2).decode().tolist() == [1.0] * 4\n"
        "print('quarn', quarn.__version__, 'from', quarn.__file__)\n"
    )
    result = subprocess.run([python, "-c", check, version], cwd=elsewhere, env=environment, capture_output=True,
                            text=True)
    sys.stdout.write(result.stdout)
    sys.stderr.write(result.stderr)
    if result.returncode != 0:
        raise SystemExit("the installed package failed its check")
    listed = run([python, "-m", "pip", "show", "quarn"], elsewhere)
    assert f"Version: {version}" in listed, listed
    print(f"pip install of quarn {version} into a venv: ok")


if __name__ == "__main__":
    main()
