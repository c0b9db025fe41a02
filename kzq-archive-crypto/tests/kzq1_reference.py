#!/usr/bin/python3
"""An independent KZQ1 reader and writer, written from docs/kzq1-format.md alone.

    kzq1_reference.py open  FILE PASSPHRASE OUT     # writes the payload to OUT
    kzq1_reference.py seal  IN PASSPHRASE FILE CHUNK  # seals IN (cheap Argon2id costs) into FILE
"""
import os
import struct
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


def keys(passphrase, salt, memory, passes, lanes):
    ikm = hash_secret_raw(passphrase, salt, time_cost=passes, memory_cost=memory, parallelism=lanes,
                          hash_len=32, type=Type.ID, version=19)
    def expand(info):
        return HKDF(algorithm=hashes.SHA256(), length=32, salt=bytes(32), info=info).derive(ikm)
    return expand(b"KZQ1 payload key"), expand(b"KZQ1 header MAC key")


def mac(key, data):
    h = hmac.HMAC(key, hashes.SHA256())
    h.update(data)
    return h.finalize()


def nonce(prefix, counter, last):
    return prefix + struct.pack(">I", counter) + (b"\x01" if last else b"\x00")


def open_file(path, passphrase, out):
    data = open(path, "rb").read()
    header = data[:79]
    assert header[:8] == b"KZQZ\x01\x01\x01\x00", "not a KZQ1 version 1 file"
    memory, passes, lanes, chunk = struct.unpack("<4I", header[8:24])
    salt, prefix = header[24:40], header[40:47]
    payload_key, mac_key = keys(passphrase, salt, memory, passes, lanes)
    if not hmac_equal(mac(mac_key, header[:47]), header[47:79]):
        sys.exit("wrong passphrase")
    body = data[79:]
    aead = AESGCM(payload_key)
    plain = bytearray()
    counter = 0
    while True:
        sealed = body[:chunk + 16]
        body = body[chunk + 16:]
        last = len(body) == 0
        plain += aead.decrypt(nonce(prefix, counter, last), sealed, header)
        if last:
            break
        counter += 1
    open(out, "wb").write(plain)


def hmac_equal(a, b):
    h = hmac.HMAC(b"k", hashes.SHA256())
    h.update(a)
    try:
        h2 = hmac.HMAC(b"k", hashes.SHA256())
        h2.update(b)
        h.verify(h2.finalize())
        return True
    except Exception:
        return False


def seal_file(src, passphrase, path, chunk):
    payload = open(src, "rb").read()
    memory, passes, lanes = 64, 1, 2
    salt, prefix = os.urandom(16), os.urandom(7)
    payload_key, mac_key = keys(passphrase, salt, memory, passes, lanes)
    head = b"KZQZ\x01\x01\x01\x00" + struct.pack("<4I", memory, passes, lanes, chunk) + salt + prefix
    header = head + mac(mac_key, head)
    aead = AESGCM(payload_key)
    pieces = [payload[i:i + chunk] for i in range(0, len(payload), chunk)] or [b""]
    out = bytearray(header)
    for i, piece in enumerate(pieces):
        out += aead.encrypt(nonce(prefix, i, i == len(pieces) - 1), piece, header)
    open(path, "wb").write(out)


if __name__ == "__main__":
    if sys.argv[1] == "open":
        open_file(sys.argv[2], sys.argv[3].encode(), sys.argv[4])
    else:
        seal_file(sys.argv[2], sys.argv[3].encode(), sys.argv[4], int(sys.argv[5]))
