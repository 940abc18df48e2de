#!/usr/bin/python3
"""Checks a receipts file on its own terms, without the system's code.

For every line: the thirteen members in their stored order, the canonical
hash (members other than receipt_hash and signature, keys sorted, compact
JSON, BLAKE3 through the b3sum tool), the Ed25519 signature over the 32
digest bytes with the key file's public key, the key id (first 16 hex digits
of SHA-256 of the public key), and the link to the line before or, at the
start of a chain, to the genesis hash.

A last line without its line feed that does not read as JSON is a receipt
torn by a crash mid-write, which the system drops; it is not counted.

usage: verify_receipts.py RECEIPTS KEY_FILE EXPECTED_CHAINS [RECEIPTS...]
For each receipts file prints "ok <receipts> receipts, <chains> chains" and
exits 0, or names the first fault and exits 1.
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

import nacl.exceptions
import nacl.signing

MEMBERS = ["schema_version", "receipt_id", "op_type", "op_id", "plan_id", "timestamp_utc",
           "inputs_hash", "outputs_hash", "status", "prev_receipt_hash", "receipt_hash",
           "key_id", "signature"]
GENESIS_MARKER = b"qz-receipts-genesis-v1"


def blake3_hex(data):
    return blake3_hex_all([data])[0]


def blake3_hex_all(texts):
    """The digests of many texts, from one run of b3sum."""
    with tempfile.TemporaryDirectory() as folder:
        names = []
        for i, data in enumerate(texts):
            names.append(os.path.join(folder, str(i)))
            with open(names[-1], "wb") as f:
                f.write(data)
        out = subprocess.run(["b3sum", "--no-names", *names], capture_output=True, check=True)
    return out.stdout.decode().split()


def fail(number, why):
    print(f"line {number}: {why}")
    sys.exit(1)


def main():
    key_path, expected_chains = sys.argv[2], int(sys.argv[3])
    with open(key_path, encoding="utf-8") as f:
        key = json.load(f)
    public = bytes.fromhex(key["public_key"])
    verify_key = nacl.signing.VerifyKey(public)
    key_id = hashlib.sha256(public).hexdigest()[:16]
    genesis = blake3_hex(GENESIS_MARKER)
    for receipts_path in [sys.argv[1], *sys.argv[4:]]:
        verify(receipts_path, verify_key, key_id, genesis, expected_chains)


def verify(receipts_path, verify_key, key_id, genesis, expected_chains):
    with open(receipts_path, "rb") as f:
        content = f.read()
    if not content.endswith(b"\n"):
        torn = content[content.rfind(b"\n") + 1:]
        try:
            json.loads(torn.decode("utf-8"))
            fail(0, "file does not end with a line feed")
        except (UnicodeDecodeError, ValueError):
            content = content[:len(content) - len(torn)]
    lines = content.decode("utf-8").split("\n")[:-1]
    canonicals = []
    for raw in lines:
        receipt = json.loads(raw)
        canonical = {k: v for k, v in receipt.items() if k not in ("receipt_hash", "signature")}
        text = json.dumps(canonical, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
        canonicals.append(text.encode("utf-8"))
    digests = blake3_hex_all(canonicals) if canonicals else []
    previous = None
    chains = 0
    count = 0
    for number, raw in enumerate(lines, start=1):
        pairs = json.loads(raw, object_pairs_hook=lambda p: p)
        if [k for k, _ in pairs] != MEMBERS:
            fail(number, f"members {[k for k, _ in pairs]}")
        receipt = dict(pairs)
        if not all(isinstance(v, str) for v in receipt.values()):
            fail(number, "a member is not a string")
        if receipt["schema_version"] != "qz-receipts/1":
            fail(number, "schema version")
        digest = digests[number - 1]
        if digest != receipt["receipt_hash"]:
            fail(number, f"receipt_hash {receipt['receipt_hash']} != {digest}")
        try:
            verify_key.verify(bytes.fromhex(digest), bytes.fromhex(receipt["signature"]))
        except nacl.exceptions.BadSignatureError:
            fail(number, "bad signature")
        if receipt["key_id"] != key_id:
            fail(number, "key id")
        if receipt["prev_receipt_hash"] == genesis:
            chains += 1
        elif receipt["prev_receipt_hash"] != previous:
            fail(number, "broken link")
        previous = receipt["receipt_hash"]
        count += 1
    if chains != expected_chains:
        fail(count, f"{chains} chains, expected {expected_chains}")
    print(f"ok {count} receipts, {chains} chains")


main()
