#!/usr/bin/python3
"""Checks a KMZ track with zipfile (testzip, entry order) and parses its KML with lxml; prints:

  entries <name>,<name>,...
  document <name>
  folder <name>
  color <TrackPoint colour>
  placemark <name>|<coordinates>|<description text or ->
"""
import sys
import zipfile

from lxml import etree

NS = {"k": "http://earth.google.com/kml/2.1"}


def main(path):
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        if bad:
            print("bad entry", bad)
            sys.exit(1)
        names = z.namelist()
        print("entries " + ",".join(names))
        for name in names:
            if not name.endswith(".kml"):
                continue
            root = etree.fromstring(z.read(name))
            doc = root.find("k:Document", NS)
            print("document " + doc.findtext("k:name", namespaces=NS))
            folder = doc.find("k:Folder", NS)
            print("folder " + folder.findtext("k:name", namespaces=NS))
            print("color " + doc.findtext("k:Style[@id='TrackPoint']/k:IconStyle/k:color", namespaces=NS))
            for pm in folder.findall("k:Placemark", NS):
                desc = pm.findtext("k:description", namespaces=NS)
                print("placemark %s|%s|%s" % (pm.findtext("k:name", namespaces=NS),
                                              pm.findtext("k:Point/k:coordinates", namespaces=NS),
                                              "-" if desc is None else desc))


if __name__ == "__main__":
    main(sys.argv[1])
