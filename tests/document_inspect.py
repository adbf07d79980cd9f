#!/usr/bin/env python3
"""Prints the keys of a saved document with the kinds plistlib sees, one per line: "<key> <kind>".

Lists also print their class and their entries' class and keys:  "<key>[] <class> <entry class> <keys...>".
The root's class is printed as "$root <class>". Independent of the C++ keyed-archive code.
"""
import datetime
import plistlib
import sys

top = plistlib.load(open(sys.argv[1], "rb"))
assert top["$archiver"] == "NSKeyedArchiver" and top["$version"] == 100000
objects = top["$objects"]
assert objects[0] == "$null"


def get(ref):
    return objects[ref.data] if isinstance(ref, plistlib.UID) else ref


def classname(obj):
    return get(obj["$class"])["$classname"]


def kind(value):
    if isinstance(value, bool):
        return "bool"
    if isinstance(value, int):
        return "int"
    if isinstance(value, str):
        return "text"
    if isinstance(value, bytes):
        return "data"
    if isinstance(value, dict):
        name = classname(value)
        if name == "NSDate":
            return "date"
        if name in ("NSData", "NSMutableData"):
            return "data"
        if name in ("NSString", "NSMutableString"):
            return "text"
        return name
    return type(value).__name__


root = get(top["$top"]["root"])
print("$root", classname(root))
for k, v in zip(root["NS.keys"], root["NS.objects"]):
    key, value = get(k), get(v)
    print(key, kind(value))
    if isinstance(value, dict) and "NS.objects" in value and "NS.keys" not in value:
        for entry in (get(e) for e in value["NS.objects"]):
            keys = sorted(get(x) for x in entry["NS.keys"])
            kinds = [kind(get(x)) for _, x in sorted(zip([get(x) for x in entry["NS.keys"]], entry["NS.objects"]))]
            print(key + "[]", classname(value), classname(entry), " ".join(f"{a}:{b}" for a, b in zip(keys, kinds)))
