"""authenticode_tamper_test.py --trust TRUST.pem --work DIR BINARY...

Checks that scripts/authenticode-verify tells a signed binary from copies of
it that are no longer what was signed: each copy below must be refused, and
the untouched copy accepted (a verifier that refuses everything proves
nothing). Fails when any copy gets the wrong answer.
"""
import argparse
import pathlib
import shutil
import struct
import subprocess
import sys

VERIFY = pathlib.Path(__file__).with_name("authenticode-verify")


def pe_layout(data):
    """The offsets a change is made at: the file header's link time, the first
    section's raw data, the signature's (the security directory's) place."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    coff = pe + 4
    sections, opt_size = struct.unpack_from("<H", data, coff + 2)[0], struct.unpack_from("<H", data, coff + 16)[0]
    opt = coff + 20
    if struct.unpack_from("<H", data, opt)[0] != 0x10B:
        raise ValueError("not a 32-bit PE file")
    # PE32: the data directories start 96 bytes in; the security one is the fifth.
    cert_offset, cert_size = struct.unpack_from("<II", data, opt + 96 + 4 * 8)
    if sections == 0 or cert_offset == 0 or cert_offset + cert_size > len(data):
        raise ValueError("no sections or no signature")
    first = opt + opt_size
    raw_size, raw_offset = struct.unpack_from("<II", data, first + 16)
    cert_length = struct.unpack_from("<I", data, cert_offset)[0]  # WIN_CERTIFICATE.dwLength
    return {
        "the file header's link time": coff + 4,
        "the code": raw_offset + raw_size // 2,
        "the byte just before the signature": cert_offset - 1,
        # No timestamp follows it: the signer's own signature ends the block.
        "the signer's signature": cert_offset + cert_length - 17,
    }


def flipped(data, offset):
    out = bytearray(data)
    out[offset] ^= 0xFF
    return bytes(out)


def verify(trust, path):
    run = subprocess.run(["bash", str(VERIFY), str(trust), str(path)], capture_output=True, text=True)
    return run.returncode == 0, run.stdout.strip()


def copies(binary, work):
    """(what was done, the copy, whether it must verify)."""
    data = binary.read_bytes()
    stem = work / binary.name
    yield "as signed", write(stem.with_suffix(".signed" + binary.suffix), data), True
    for what, offset in pe_layout(data).items():
        name = what.replace("the ", "").replace(" ", "-").replace("'s", "")
        yield f"one byte changed: {what}", write(stem.with_suffix(f".{name}{binary.suffix}"), flipped(data, offset)), False
    stripped = stem.with_suffix(".unsigned" + binary.suffix)
    subprocess.run(["osslsigncode", "remove-signature", "-in", str(binary), "-out", str(stripped)],
                   check=True, capture_output=True)
    yield "signature removed", stripped, False
    # Signed for real, but by a certificate the trusted ones do not vouch for.
    key, cert = work / "stranger-key.pem", work / "stranger-cert.pem"
    if not cert.exists():
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=Vantrell test build/O=Vantrell test build",
                        "-addext", "extendedKeyUsage=codeSigning", "-keyout", str(key), "-out", str(cert)],
                       check=True, capture_output=True)
    stranger = stem.with_suffix(".stranger" + binary.suffix)
    subprocess.run(["osslsigncode", "sign", "-h", "sha256", "-certs", str(cert), "-key", str(key),
                    "-in", str(stripped), "-out", str(stranger)], check=True, capture_output=True)
    yield "signed by an untrusted certificate of the same name", stranger, False


def write(path, data):
    path.write_bytes(data)
    return path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--trust", required=True, type=pathlib.Path)
    ap.add_argument("--work", required=True, type=pathlib.Path)
    ap.add_argument("binaries", nargs="+", type=pathlib.Path)
    args = ap.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    args.work.mkdir(parents=True)
    wrong = 0
    for binary in args.binaries:
        for what, path, must_verify in copies(binary, args.work):
            ok, line = verify(args.trust, path)
            verdict = "accepted" if ok else "refused"
            right = ok == must_verify
            wrong += not right
            print(f"{binary.name}, {what}: {verdict}{'' if right else ' (WRONG)'}: {line}")
    print(f"{wrong} wrong answers")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
