#!/usr/bin/env python3
"""Writes the key map of the box's texts, app/pavo/assets/lang/KZ2VXC_Key_Map.txt.

Once the client application has loaded the map, every text it asks for goes
through it: a key the map does not list reads as no text at all. The
screens ask for the keys under which the string tables hold their texts, so
the map sends each key of the tables to itself, in the order of the English
table (keys that only another table holds follow, sorted). Run it again
after adding a text to the tables:

    python3 tools/assetgen/make_key_map.py
"""
import os
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
LANG = os.path.join(HERE, "..", "..", "app", "pavo", "assets", "lang")
TABLES = ["english_lui.xml", "spanish_lui.xml", "portuguese_lui.xml"]
MAP = "KZ2VXC_Key_Map.txt"


def table_keys(name):
    root = ElementTree.parse(os.path.join(LANG, name)).getroot()
    return [e.get("name") for e in root if e.tag == "string" and e.get("name")]


def key_map():
    first = table_keys(TABLES[0])
    others = set()
    for name in TABLES[1:]:
        others.update(table_keys(name))
    keys = list(dict.fromkeys(first)) + sorted(others - set(first))
    for key in keys:
        if "::" in key or "#" in key or key != key.strip():
            raise SystemExit("a key the map cannot carry: %r" % key)
    lines = ["# The key a screen asks for :: the key under which the string tables hold its text.",
             "# Made by tools/assetgen/make_key_map.py from the string tables; run it again after",
             "# adding a text."]
    lines += ["%s::%s" % (key, key) for key in keys]
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    with open(os.path.join(LANG, MAP), "w", encoding="utf-8") as out:
        out.write(key_map())
