#!/usr/bin/env python3
"""Independent writer and checker of keyed archives, built on plistlib only.

  keyedarchive_check.py write <dir>   writes archives made here (not by our code) for the C++ reader test
  keyedarchive_check.py check <dir>   checks the archives our writer left in <dir> against the conventions
                                      of the system's archiver and against the value trees below

The value trees are written out here and in test_keyedarchive.cpp independently of each other.
"""
import datetime
import plistlib
import struct
import sys
from pathlib import Path

UID = plistlib.UID
REF_DATE = datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc)

CHAINS = {
    'NSMutableDictionary': ['NSMutableDictionary', 'NSDictionary', 'NSObject'],
    'NSDictionary': ['NSDictionary', 'NSObject'],
    'NSMutableArray': ['NSMutableArray', 'NSArray', 'NSObject'],
    'NSArray': ['NSArray', 'NSObject'],
    'NSMutableString': ['NSMutableString', 'NSString', 'NSObject'],
    'NSMutableData': ['NSMutableData', 'NSData', 'NSObject'],
    'NSDate': ['NSDate', 'NSObject'],
}


class Real(float):
    """Marks a value that must be stored as a real."""


def utc(*args):
    return datetime.datetime(*args, tzinfo=datetime.timezone.utc)


# --- value trees shared with test_keyedarchive.cpp --------------------------------------------------------

def omlocz_tree():
    return {
        'appversion': 20500,
        'sha1': bytes(range(20)),
        'crcd': bytes([0xA5]) * 272,
        'salt': bytes(range(8)),
        'iv': bytes(range(100, 116)),
        'data': bytes(range(256)) * 3,
    }


def entry(path, ok, message):
    return {'filePath': path, 'bookmark': path.encode('utf-8'), 'statusOK': ok, 'statusMessage': message}


def document_tree():
    return {
        'docversion': 20500,
        'savePasswordInDoc': True,
        'myPassword': 'pässwörd ß € \U0001D11E',
        'timeOfDocumentCreation': utc(2023, 5, 6, 7, 8, 9, 250000),
        'mainTabSelection': '1',
        'encryptSourceArray': [entry('/home/zoë/a.txt', True, ''), entry('/tmp/b', False, 'Fichier absent — ✗')],
        'encryptFileExistOption': 3,
        'decryptSourceArray': [],
        'autoRunOpeningFlag': False,
        'autoRunDelay': 10,
        'encryptionMethod': 2,
        'negative': -5,
        'wide': 1 << 40,
        'huge': (1 << 64) - 1,
        'ratio': Real(0.1),
        'whole': Real(1.0),
        'empty': '',
        'nothing': b'',
    }


def many_tree():
    # More than 255 archived objects: two-byte references and UIDs.
    return [f'item {i}' for i in range(300)]


# --- independent writer ---------------------------------------------------------------------------------

class Archiver:
    def __init__(self, mutable_containers=True, mutable_strings=False, mutable_data=False):
        self.objects = ['$null']
        self.classes = {}
        self.mc, self.ms, self.md = mutable_containers, mutable_strings, mutable_data

    def cls(self, name):
        if name not in self.classes:
            self.objects.append({'$classname': name, '$classes': CHAINS[name]})
            self.classes[name] = len(self.objects) - 1
        return UID(self.classes[name])

    def obj(self, name, fill):
        uid = len(self.objects)
        self.objects.append(None)
        members = fill()
        members['$class'] = self.cls(name)
        self.objects[uid] = members
        return UID(uid)

    def encode(self, v):
        if isinstance(v, bool) or isinstance(v, (int, float)):
            self.objects.append(v)
            return UID(len(self.objects) - 1)
        if isinstance(v, str):
            if self.ms:
                return self.obj('NSMutableString', lambda: {'NS.string': v})
            self.objects.append(v)
            return UID(len(self.objects) - 1)
        if isinstance(v, bytes):
            if self.md:
                return self.obj('NSMutableData', lambda: {'NS.data': v})
            self.objects.append(v)
            return UID(len(self.objects) - 1)
        if isinstance(v, datetime.datetime):
            return self.obj('NSDate', lambda: {'NS.time': (v - REF_DATE).total_seconds()})
        if isinstance(v, list):
            return self.obj('NSMutableArray' if self.mc else 'NSArray',
                            lambda: {'NS.objects': [self.encode(e) for e in v]})
        if isinstance(v, dict):
            def fill():
                keys = []
                for k in v:  # keys are always plain strings
                    self.objects.append(k)
                    keys.append(UID(len(self.objects) - 1))
                return {'NS.keys': keys, 'NS.objects': [self.encode(x) for x in v.values()]}
            return self.obj('NSMutableDictionary' if self.mc else 'NSDictionary', fill)
        raise TypeError(type(v))

    def archive(self, root, fmt=plistlib.FMT_BINARY):
        root_uid = self.encode(root)
        top = {'$version': 100000, '$archiver': 'NSKeyedArchiver', '$top': {'root': root_uid},
               '$objects': self.objects}
        if fmt == plistlib.FMT_XML:
            # XML has no UID type: the system writes {"CF$UID": n}.
            def xmlify(x):
                if isinstance(x, UID):
                    return {'CF$UID': x.data}
                if isinstance(x, dict):
                    return {k: xmlify(y) for k, y in x.items()}
                if isinstance(x, list):
                    return [xmlify(y) for y in x]
                return x
            top = xmlify(top)
        return plistlib.dumps(top, fmt=fmt, sort_keys=False)


def write(out):
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    (out / 'omlocz.bin').write_bytes(Archiver().archive(omlocz_tree()))
    (out / 'document.bin').write_bytes(Archiver().archive(document_tree()))
    (out / 'document.xml').write_bytes(Archiver().archive(document_tree(), plistlib.FMT_XML))
    (out / 'document_mutable_leaves.bin').write_bytes(
        Archiver(mutable_containers=False, mutable_strings=True, mutable_data=True).archive(document_tree()))
    (out / 'many.bin').write_bytes(Archiver().archive(many_tree()))
    (out / 'escaped.xml').write_bytes(plistlib.dumps(
        {'text': 'a & b <c> "d" \'e\' ]]> zo\u00eb', 'data': b'\x00&<>'}, fmt=plistlib.FMT_XML))
    return 0


# --- checker of our writer's output ---------------------------------------------------------------------

class CheckError(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise CheckError(what)


def width_for(n):
    for w in (1, 2, 4, 8):
        if n < (1 << (8 * w)):
            return w
    return 8


def check_container(raw):
    expect(raw[:8] == b'bplist00', 'not a bplist00 file')
    trailer = raw[-32:]
    offset_size, ref_size = trailer[6], trailer[7]
    count, top, table = struct.unpack('>QQQ', trailer[8:])
    expect(trailer[:6] == bytes(6), 'trailer padding and sort version are not zero')
    expect(top == 0, 'top object is not object 0')
    expect(offset_size == width_for(table), f'offset size {offset_size} for a table at {table}')
    expect(ref_size == width_for(count), f'reference size {ref_size} for {count} objects')
    expect(table + count * offset_size + 32 == len(raw), 'gap between offset table and trailer')
    first = int.from_bytes(raw[table:table + offset_size], 'big')
    expect(first == 8, 'first object does not start after the magic')


def check_archive(raw, options):
    check_container(raw)
    top = plistlib.loads(raw)
    expect(set(top) == {'$archiver', '$version', '$top', '$objects'}, f'top-level keys {sorted(top)}')
    expect(top['$archiver'] == 'NSKeyedArchiver', '$archiver')
    expect(top['$version'] == 100000 and type(top['$version']) is int, '$version')
    expect(top['$top'] == {'root': UID(1)}, f"$top {top['$top']}")
    objects = top['$objects']
    expect(objects[0] == '$null', '$objects[0] is not $null')

    described = {}
    first_user = {}
    for uid, o in enumerate(objects):
        if isinstance(o, dict) and '$classname' in o:
            name = o['$classname']
            expect(name not in described, f'class {name} described twice')
            expect(o.get('$classes') == CHAINS.get(name), f'chain of {name}: {o.get("$classes")}')
            described[name] = uid
        elif isinstance(o, dict):
            expect(isinstance(o.get('$class'), UID), f'object @{uid} without $class')
            first_user.setdefault(o['$class'].data, uid)
        else:
            expect(isinstance(o, (str, bytes, int, float, bool)), f'@{uid} has kind {type(o).__name__}')
    for cls_uid, user in first_user.items():
        expect(user < cls_uid, f'class description @{cls_uid} precedes its first object @{user}')

    def decode(uid, depth=0):
        expect(isinstance(uid, UID), f'expected a UID, found {uid!r}')
        expect(depth < 64, 'too deep')
        o = objects[uid.data]
        if not isinstance(o, dict):
            expect(uid.data != 0, 'nil where a value was expected')
            expect(not (isinstance(o, str) and options['ms']), 'plain string where mutable strings were asked')
            expect(not (isinstance(o, bytes) and options['md']), 'plain data where mutable data was asked')
            if isinstance(o, float):
                return Real(o)
            return o
        name = objects[o['$class'].data]['$classname']
        members = set(o) - {'$class'}
        if name in ('NSMutableDictionary', 'NSDictionary'):
            expect(name == ('NSMutableDictionary' if options['mc'] else 'NSDictionary'), f'unexpected {name}')
            expect(members == {'NS.keys', 'NS.objects'}, f'{name} members {members}')
            keys, vals = o['NS.keys'], o['NS.objects']
            expect(len(keys) == len(vals), 'NS.keys and NS.objects differ in length')
            out = {}
            for k, v in zip(keys, vals):
                expect(isinstance(objects[k.data], str), 'dictionary key is not a plain string')
                out[objects[k.data]] = decode(v, depth + 1)
            return out
        if name in ('NSMutableArray', 'NSArray'):
            expect(name == ('NSMutableArray' if options['mc'] else 'NSArray'), f'unexpected {name}')
            expect(members == {'NS.objects'}, f'{name} members {members}')
            return [decode(v, depth + 1) for v in o['NS.objects']]
        if name == 'NSMutableString':
            expect(options['ms'] and members == {'NS.string'} and isinstance(o['NS.string'], str), 'NS.string')
            return o['NS.string']
        if name == 'NSMutableData':
            expect(options['md'] and members == {'NS.data'} and isinstance(o['NS.data'], bytes), 'NS.data')
            return o['NS.data']
        if name == 'NSDate':
            expect(members == {'NS.time'} and type(o['NS.time']) is float, 'NS.time is not a real')
            return REF_DATE + datetime.timedelta(seconds=o['NS.time'])
        raise CheckError(f'unexpected class {name}')

    return decode(UID(1))


def same(a, b, path='root'):
    """Equality that keeps bool, int and real apart."""
    if type(a) is not type(b) and not (isinstance(a, float) and isinstance(b, float)):
        raise CheckError(f'{path}: {type(a).__name__} {a!r} != {type(b).__name__} {b!r}')
    if isinstance(a, float) and (type(a) is Real) != (type(b) is Real):
        raise CheckError(f'{path}: real kind differs')
    if isinstance(a, dict):
        expect(set(a) == set(b), f'{path}: keys {sorted(a)} != {sorted(b)}')
        for k in a:
            same(a[k], b[k], f'{path}.{k}')
    elif isinstance(a, list):
        expect(len(a) == len(b), f'{path}: length {len(a)} != {len(b)}')
        for i, (x, y) in enumerate(zip(a, b)):
            same(x, y, f'{path}[{i}]')
    else:
        expect(a == b, f'{path}: {a!r} != {b!r}')


CHECKS = {
    # file written by test_keyedarchive.cpp: (expected tree, options)
    'omlocz.bin': (omlocz_tree, dict(mc=True, ms=False, md=False)),
    'document.bin': (document_tree, dict(mc=True, ms=False, md=False)),
    'document_mutable_leaves.bin': (document_tree, dict(mc=False, ms=True, md=True)),
    'many.bin': (many_tree, dict(mc=True, ms=False, md=False)),
}


def check(folder):
    failures = 0
    for name, (tree, options) in CHECKS.items():
        path = Path(folder) / name
        try:
            expect(path.exists(), 'missing')
            same(check_archive(path.read_bytes(), options), tree())
            print(f'{name}: ok')
        except (CheckError, KeyError, IndexError, plistlib.InvalidFileException) as e:
            failures += 1
            print(f'{name}: FAILED: {e}')
    return 1 if failures else 0


if __name__ == '__main__':
    if len(sys.argv) != 3 or sys.argv[1] not in ('write', 'check'):
        sys.exit(__doc__)
    sys.exit(write(sys.argv[2]) if sys.argv[1] == 'write' else check(sys.argv[2]))
