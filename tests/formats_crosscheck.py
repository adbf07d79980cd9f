#!/usr/bin/env python3
"""Independent writer and reader of the three archive formats, for cross-checking the C++ code.

  formats_crosscheck.py make  <dir> <password>   write plaintexts and their archives into <dir>
  formats_crosscheck.py check <dir> <password>   verify every archive in <dir> against the plaintext beside it

The archive of plaintext <dir>/<name> is <dir>/<name>.<ext>. Uses only `cryptography`, `hashlib` and `plistlib`.
"""
import hashlib
import os
import plistlib
import random
import sys
import warnings

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives import hashes

warnings.filterwarnings("ignore")
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
except ImportError:  # older releases keep it beside AES
    Blowfish = algorithms.Blowfish

BLOWFISH_IV = bytes.fromhex("5C19A37E02D84BF6")


def password_bytes(password):
    """UTF-8 bytes cut to the password's length in UTF-16 code units."""
    units = len(password.encode("utf-16-le")) // 2
    return password.encode("utf-8")[:units]


def aes_key(password, salt):
    kdf = PBKDF2HMAC(algorithm=hashes.SHA1(), length=32, salt=salt, iterations=10000)
    return kdf.derive(password_bytes(password))


def blowfish_key(password):
    return password.encode("mac_roman")[:16].ljust(16, b"\0")


def pad(data, bits):
    p = padding.PKCS7(bits).padder()
    return p.update(data) + p.finalize()


def unpad(data, bits):
    u = padding.PKCS7(bits).unpadder()
    return u.update(data) + u.finalize()


def aes_encrypt(key, iv, data):
    e = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return e.update(pad(data, 128)) + e.finalize()


def aes_decrypt(key, iv, data):
    d = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    return unpad(d.update(data) + d.finalize(), 128)


def make_omlock(password, data):
    if not data:
        return b""
    e = Cipher(Blowfish(blowfish_key(password)), modes.CBC(BLOWFISH_IV)).encryptor()
    return e.update(pad(data, 64)) + e.finalize()


def read_omlock(password, archive):
    if not archive:
        return b""
    d = Cipher(Blowfish(blowfish_key(password)), modes.CBC(BLOWFISH_IV)).decryptor()
    return unpad(d.update(archive) + d.finalize(), 64)


def make_omlocx(password, data):
    salt, iv = os.urandom(8), os.urandom(16)
    return aes_encrypt(aes_key(password, salt), iv, data) + salt + iv


def read_omlocx(password, archive):
    assert len(archive) >= 40 and (len(archive) - 24) % 16 == 0, "bad omlocx length %d" % len(archive)
    salt, iv = archive[-24:-16], archive[-16:]
    return aes_decrypt(aes_key(password, salt), iv, archive[:-24])


def keyed_archive(entries):
    """An NSKeyedArchiver plist whose root is an NSMutableDictionary of `entries` (in order)."""
    objects = ["$null", None]
    keys, values = [], []
    for k, v in entries:
        objects.append(k)
        keys.append(plistlib.UID(len(objects) - 1))
        objects.append(v)
        values.append(plistlib.UID(len(objects) - 1))
    objects.append({"$classname": "NSMutableDictionary",
                    "$classes": ["NSMutableDictionary", "NSDictionary", "NSObject"]})
    objects[1] = {"NS.keys": keys, "NS.objects": values, "$class": plistlib.UID(len(objects) - 1)}
    return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000,
                           "$top": {"root": plistlib.UID(1)}, "$objects": objects},
                          fmt=plistlib.FMT_BINARY)


def make_omlocz(password, data, appversion=20500):
    salt, iv = os.urandom(8), os.urandom(16)
    key = aes_key(password, salt)
    check = "".join(chr(random.randint(1, 255)) for _ in range(256)).encode("utf-8")
    return keyed_archive([("appversion", appversion), ("sha1", hashlib.sha1(check).digest()),
                          ("crcd", aes_encrypt(key, iv, check)), ("salt", salt), ("iv", iv),
                          ("data", aes_encrypt(key, iv, data))])


def resolve(objects, ref):
    return objects[ref.data if isinstance(ref, plistlib.UID) else ref]


def read_omlocz(password, archive):
    top = plistlib.loads(archive)
    assert top["$archiver"] == "NSKeyedArchiver" and top["$version"] == 100000, "not a keyed archive"
    objects = top["$objects"]
    assert objects[0] == "$null", "$objects[0] is not $null"
    root = resolve(objects, top["$top"]["root"])
    cls = resolve(objects, root["$class"])
    assert cls["$classname"] == "NSMutableDictionary", cls
    assert cls["$classes"] == ["NSMutableDictionary", "NSDictionary", "NSObject"], cls
    d = {resolve(objects, k): resolve(objects, v) for k, v in zip(root["NS.keys"], root["NS.objects"])}
    assert sorted(d) == sorted(["appversion", "sha1", "crcd", "salt", "iv", "data"]), sorted(d)
    assert d["appversion"] == 20500 and isinstance(d["appversion"], int), d["appversion"]
    assert len(d["salt"]) == 8 and len(d["iv"]) == 16 and len(d["sha1"]) == 20
    key = aes_key(password, d["salt"])
    check = aes_decrypt(key, d["iv"], d["crcd"])
    assert len(check) >= 256, "check bytes too short"
    check.decode("utf-8")
    assert hashlib.sha1(check).digest() == d["sha1"], "check digest mismatch"
    return aes_decrypt(key, d["iv"], d["data"])


READERS = {"omlock": read_omlock, "omlocx": read_omlocx, "omlocz": read_omlocz}
WRITERS = {"omlock": make_omlock, "omlocx": make_omlocx, "omlocz": make_omlocz}

PLAINTEXTS = {
    "empty": b"",
    "seven": b"1234567",
    "eight": b"12345678",
    "block": bytes(range(16)),
    "text.txt": "Grüße, 世界 — ok\n".encode("utf-8"),
    "random.bin": random.Random(7).randbytes(70001),
    # Larger than every buffer a run streams through (2 MiB pieces, six under way): read in many pieces.
    "large.bin": random.Random(11).randbytes((14 << 20) + 5),
}


def main():
    mode, folder, password = sys.argv[1], sys.argv[2], sys.argv[3]
    if mode == "make":
        for name, data in PLAINTEXTS.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
            for ext, writer in WRITERS.items():
                with open(os.path.join(folder, name + "." + ext), "wb") as f:
                    f.write(writer(password, data))
        return 0
    failures = 0
    for entry in sorted(os.listdir(folder)):
        base, dot, ext = entry.rpartition(".")
        if ext not in READERS:
            continue
        with open(os.path.join(folder, entry), "rb") as f:
            archive = f.read()
        with open(os.path.join(folder, base), "rb") as f:
            expected = f.read()
        try:
            restored = READERS[ext](password, archive)
            assert restored == expected, "restored bytes differ"
            print("OK", entry)
        except Exception as e:  # report every archive, not just the first failure
            failures += 1
            print("FAIL", entry, repr(e))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
