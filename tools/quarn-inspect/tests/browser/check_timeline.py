"""Checks what headless Chromium drew for timeline.html.

    check_timeline.py SCREENSHOT DOM REPORT NETLOG TILE

SCREENSHOT: the PNG of the page opened at "#tile=TILE"; DOM: the DOM dumped
for the same address; REPORT: the decoded profile the page was written from
(report.json); NETLOG: the browser's network log of the screenshot run.

- Every row drawn has, in its band of the screenshot, the colour of each kind
  (assets/kinds.json) of which its tile has a sample at least 3 pixels long,
  and no colour of a kind the tile has no sample of (so the colours are in
  the expected rows).
- The tile box found TILE: the page says so, the row is marked as selected
  and the screenshot shows the selection colour in that row's label.
- The page made no request: every request in the network log is the
  browser's own (no initiator origin, not keyed to the page's file:// site).

Uses the standard library only (the PNG is read with zlib). Exits 1 with one
line per failure.
"""

import html
import json
import pathlib
import re
import struct
import sys
import zlib

# The pages' table of step kinds: report name -> (r, g, b) of its bars.
KINDS_FILE = pathlib.Path(__file__).resolve().parents[2] / "assets" / "kinds.json"
KIND_COLOURS = {
    entry["kind"]: tuple(int(entry["colour"][at:at + 2], 16) for at in (1, 3, 5))
    for entry in json.loads(KINDS_FILE.read_text(encoding="utf-8"))["kinds"]
}
SELECTED_LABEL = (0xFF, 0xD8, 0x4A)


def read_png(path):
    """Width, height and rows of (r, g, b) tuples of an 8-bit RGB/RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    at, idat, width, height, colour_type = 8, b"", 0, 0, 0
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour_type not in (2, 6) or interlace != 0:
                raise ValueError(f"{path}: unsupported PNG (depth {depth}, colour type {colour_type})")
        elif kind == b"IDAT":
            idat += body
    channels = 4 if colour_type == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            up_left = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def main():
    screenshot, dom_file, report_file, netlog_file, tile = sys.argv[1:6]
    tile = int(tile)
    failures = []
    with open(dom_file, encoding="utf-8") as f:
        dom = f.read()
    found = re.search(r'<pre id="drawn" hidden="">(.*?)</pre>', dom, re.S)
    if not found:
        print("timeline.html: the page did not say what it drew")
        return 1
    drawn = json.loads(html.unescape(found.group(1)))
    with open(report_file, encoding="utf-8") as f:
        report = json.load(f)
    _, height, pixels = read_png(screenshot)

    # Per physical tile: the longest sample of each kind, in cycles.
    longest = {}
    for entry in report["tiles"]:
        kinds = longest.setdefault(entry["physical_tile"], {})
        for sample in entry["samples"]:
            cycles = (sample["end_cycle"] - sample["start_cycle"]) % (1 << 32)
            kind = sample["step"]["kind"]
            kinds[kind] = max(kinds.get(kind, 0), cycles)

    per_pixel = drawn["plot_width"] / (drawn["t1"] - drawn["t0"])
    row_height = drawn["row_height"]
    bar = row_height - 1 if row_height >= 4 else row_height
    x0 = int(drawn["left"] + drawn["plot_left"])
    x1 = int(x0 + drawn["plot_width"])
    checked = 0
    for index, (logical, physical) in enumerate(drawn["rows"]):
        top = int(drawn["top"] + drawn["axis"] + (drawn["first_row"] + index) * row_height - drawn["scroll"])
        if top + bar > height:
            break
        colours = set()
        for y in range(top, top + bar):
            colours.update(pixels[y][x0:x1])
        kinds = longest.get(physical, {})
        for kind, colour in KIND_COLOURS.items():
            if kind in kinds and kinds[kind] * per_pixel >= 3 and colour not in colours:
                failures.append(f"row of tile {logical} (physical {physical}) lacks the colour of {kind}")
            if kind not in kinds and colour in colours:
                failures.append(f"row of tile {logical} (physical {physical}) shows {kind} but has none")
        if logical == tile:
            label = set()
            for y in range(top, top + bar):
                label.update(pixels[y][int(drawn["left"]):x0])
            if SELECTED_LABEL not in label:
                failures.append(f"the row of tile {tile} is not marked as selected")
        checked += 1
    if checked < len(drawn["rows"]) or checked == 0:
        failures.append(f"only {checked} of {len(drawn['rows'])} rows are within the screenshot")
    seen_kinds = {k for kinds in longest.values() for k in kinds}
    if seen_kinds != set(KIND_COLOURS):
        failures.append(f"the report should have samples of all four kinds, has {sorted(seen_kinds)}")

    if not drawn["selected"] or drawn["selected"][0] != tile:
        failures.append(f"the tile box did not select tile {tile}: {drawn['selected']}")
    if not re.search(rf'id="tile-status">tile {tile} \(physical \d+\): row \d+ of', dom):
        failures.append(f"the page does not say where tile {tile} is")

    with open(netlog_file, encoding="utf-8") as f:
        log = json.load(f)
    names = {number: name for name, number in log["constants"]["logEventTypes"].items()}
    for event in log["events"]:
        if names.get(event["type"]) != "URL_REQUEST_START_JOB":
            continue
        params = event.get("params", {})
        if "url" in params and (params.get("initiator") != "not an origin" or "file://" in params.get("network_isolation_key", "")):
            failures.append(f"the page requested {params.get('url')}")

    for failure in failures:
        print("timeline.html: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
