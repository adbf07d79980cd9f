#!/usr/bin/env python3
"""Prints the expected bytes hard-coded in test_zvcommoncrypto.cpp and test_zvcrypto.cpp.

The answers come from Python's hashlib and the 'cryptography' package, independently
of our code. Run with a python3 that has 'cryptography':  python3 ciphers_make_vectors.py
"""
import hashlib
import struct
import warnings

warnings.filterwarnings("ignore")
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def utf16_len(s):
    return len(s.encode("utf-16-le")) // 2


def aes_key(password, salt):
    pw = b"" if password is None else password.encode("utf-8")[: utf16_len(password)]
    return hashlib.pbkdf2_hmac("sha1", pw, salt, 10000, 32)


def aes_cbc_pkcs7(key, iv, data):
    p = padding.PKCS7(128).padder()
    padded = p.update(data) + p.finalize()
    e = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return e.update(padded) + e.finalize()


def aes_ecb(key, data):
    e = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return e.update(data) + e.finalize()


def bf_key(key_bytes):
    return (key_bytes + b"\0" * 16)[:16]


def bf_cbc_pkcs7(key_bytes, iv, data):
    p = padding.PKCS7(64).padder()
    padded = p.update(data) + p.finalize()
    e = Cipher(algorithms.Blowfish(bf_key(key_bytes)), modes.CBC(iv)).encryptor()
    return e.update(padded) + e.finalize()


SALT = bytes(range(8))
print("# PBKDF2-HMAC-SHA1, 10000 rounds, 32 bytes; salt", SALT.hex())
for pw, salt in [("password", b"salt"),
                 ("passwordPASSWORDpassword", b"saltSALTsaltSALTsaltSALTsaltSALTsalt"),
                 ("pass\0word", b"sa\0lt"),
                 ("caf\u00e9", SALT), ("\u5bc6\u7801", SALT), ("\U0001F600", SALT),
                 ("a\U0001F600b", SALT), ("", SALT), (None, b""), ("password", b"")]:
    print(repr(pw), salt.hex(), aes_key(pw, salt).hex())

IV = bytes.fromhex("000102030405060708090a0b0c0d0e0f")
SALT2 = bytes.fromhex("a1b2c3d4e5f60718")
print("# AES-256-CBC PKCS7 archive passes; salt", SALT2.hex(), "iv", IV.hex())
for pw, data in [("Tr0ub4dor&3", b""), ("Tr0ub4dor&3", b"0123456789abcde"),
                 ("Tr0ub4dor&3", b"0123456789abcdef"),
                 ("Tr0ub4dor&3", b"The quick brown fox jumps over the lazy dog"),
                 ("mot de passe \u00e9\u5bc6\U0001F600", b"0123456789abcdef")]:
    print(repr(pw), data.hex(), aes_cbc_pkcs7(aes_key(pw, SALT2), IV, data).hex())
print("# AES-256-ECB, no padding, same key as Tr0ub4dor&3")
print(aes_ecb(aes_key("Tr0ub4dor&3", SALT2), b"0123456789abcdef" * 2).hex())

BIV = bytes.fromhex("fedcba9876543210")
print("# Blowfish-CBC PKCS7, iv", BIV.hex())
for keyb, data in [(b"secret", b"1234567"), (b"secret", b"12345678"),
                   (b"secret", b"0123456789abcdef"),
                   (b"correct horse ba", b"0123456789abcdef"),
                   ("\u00e9\u20ac\u00df".encode("mac_roman"), b"0123456789abcdef"),
                   (b"secret", "Cr\u00e8me br\u00fbl\u00e9e \u20ac5".encode("mac_roman")),
                   (b"secret", struct.pack("<q", 0x0123456789ABCDEF)),
                   (b"secret", struct.pack("<I", 0x80000001)),
                   (b"", b"12345678")]:
    print(keyb.hex(), data.hex(), bf_cbc_pkcs7(keyb, BIV, data).hex())
print("# Eric Young's CBC vector with PKCS7 padding")
print(bf_cbc_pkcs7(bytes.fromhex("0123456789ABCDEFF0E1D2C3B4A59687"), BIV,
                   b"7654321 Now is the time for ").hex())
