#!/usr/bin/python3
"""Dumps a KMZ archive as the real readers see it: zipfile checks the archive and lists its
entries with their compression; lxml parses each KML entry, printed as an indented tree of
tags, attributes and texts (namespace in braces); pngcheck's verdict on each PNG entry."""
import subprocess
import sys
import tempfile
import zipfile

from lxml import etree


def tree(element, depth, out):
    attrs = "".join(" %s=%s" % (k, v) for k, v in sorted(element.attrib.items()))
    text = (element.text or "").strip()
    name = etree.QName(element)
    ns = " {%s}" % name.namespace if depth == 0 and name.namespace else ""
    out.append("%s%s%s%s%s" % ("  " * depth, name.localname, ns, attrs, (" = " + text) if text else ""))
    for child in element:
        tree(child, depth + 1, out)


def main(path):
    with zipfile.ZipFile(path) as z:
        print("testzip:", z.testzip())
        for info in z.infolist():
            kind = "deflated" if info.compress_type == zipfile.ZIP_DEFLATED else "stored"
            print("entry: %s %s %04d-%02d-%02d" % (info.filename, kind, *info.date_time[:3]))
        for info in z.infolist():
            data = z.read(info.filename)
            if info.filename.endswith(".kml"):
                out = []
                tree(etree.fromstring(data), 0, out)
                print("kml: " + info.filename)
                print("\n".join(out))
            elif info.filename.endswith(".png") and len(sys.argv) > 2:
                with tempfile.NamedTemporaryFile(suffix=".png") as f:
                    f.write(data)
                    f.flush()
                    r = subprocess.run(["pngcheck", "-v", f.name], capture_output=True, text=True)
                    v = r.stdout
                    print("png: %s ok=%d interlaced=%d tRNS=%d" % (
                        info.filename, r.returncode == 0, "interlaced" in v and "non-interlaced" not in v,
                        "tRNS" in v))


if __name__ == "__main__":
    main(sys.argv[1])
