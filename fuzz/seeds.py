#!/usr/bin/python3
"""Makes the seed inputs of the fuzz targets from the captures in tests/fixtures/.

Each seed goes to fuzz/corpus/<target>/fixture-<folder>-<name>; seeds of targets that take a
selector byte get the selector put in front. Run it again after adding captures and commit what
it wrote; the hand-written seeds (other names) are left alone."""

import pathlib
import re

root = pathlib.Path(__file__).resolve().parent.parent
fixtures = root / "tests" / "fixtures"
corpus = root / "fuzz" / "corpus"


def raw(path):
    if path.suffix == ".hex":
        text = re.sub(r"#[^\n]*", "", path.read_text())
        return bytes.fromhex("".join(text.split()))
    return path.read_bytes()


def inputs(folder):
    for path in sorted((fixtures / folder).glob("*")):
        if path.suffix in (".in", ".hex", ".txt"):
            yield path, raw(path)


def put(target, name, data):
    out = corpus / target
    out.mkdir(parents=True, exist_ok=True)
    (out / name).write_bytes(data)


# The framers: one seed per capture and framer number the capture's folder is likely served by
# (the target picks its framer by the first byte modulo the framer count, so every number is
# tried by the fuzzer anyway).
framer_folders = [p.name for p in sorted(fixtures.iterdir()) if any(p.glob("*.expected"))]
for index, folder in enumerate(framer_folders):
    for path, data in inputs(folder):
        put("Framers", f"fixture-{folder}-{path.stem}", bytes([index]) + data)

for path, data in inputs("iec62056"):
    for selector in (0, 3):
        put("ModeC", f"fixture-{path.stem}-{selector}", bytes([selector]) + data)
        put("DataSets", f"fixture-{path.stem}-{selector}", bytes([selector]) + data)
    put("Billing", f"fixture-{path.stem}", data)
    put("Import", f"fixture-{path.stem}", bytes([0]) + data)
for folder in ("sml", "sml-decode"):
    for path, data in inputs(folder):
        put("SML", f"fixture-{folder}-{path.stem}", data)
for path, data in inputs("nmea"):
    put("Nmea", f"fixture-{path.stem}", data)
for sub in ("decode", "gpsfake"):
    for path in sorted((fixtures / "nmea" / sub).glob("*.log")):
        put("Nmea", f"fixture-{sub}-{path.stem}", path.read_bytes())
for folder in ("gsm", "gsm-prompt", "response-line"):
    for path, data in inputs(folder):
        put("ModemLines", f"fixture-{folder}-{path.stem}", data)
for path, data in inputs("weather"):
    put("Weather", f"fixture-{path.stem}", bytes([2]) + bytes(256) + data)
for folder in ("sds011", "block-sds011"):
    for path, data in inputs(folder):
        put("DustFrame", f"fixture-{folder}-{path.stem}", data)
for path, data in inputs("response-rs485"):
    put("MeterFrames", f"fixture-rs485-{path.stem}", bytes([2]) + data)
for folder in ("counter-card-line", "counter-card-ok"):
    for path, data in inputs(folder):
        put("MeterFrames", f"fixture-{folder}-{path.stem}", bytes([3 + 8]) + data)
