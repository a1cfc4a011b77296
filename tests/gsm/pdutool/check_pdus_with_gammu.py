#!/usr/bin/python3
"""Checks our SMS PDUs against python3-gammu, a real peer: gammu reads back the SUBMIT PDUs we
build, and we decode the DELIVER PDUs gammu builds. Argument: the path of tln_sms_pdu_tool."""
import binascii
import datetime
import subprocess
import sys

import gammu

TOOL = sys.argv[1]
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def gammu_text(sms):
    # gammu's decoder counts an escape pair as one character of the user data length and fills
    # the rest with junk after a NUL; its own PDUs decode the same way.
    return sms["Text"].split("\x00")[0]


def encode(number, text, shorten):
    run = subprocess.run([TOOL, "encode", number, text.encode().hex(), "1" if shorten else "0"],
                         capture_output=True, text=True, check=False)
    return run.returncode, run.stdout.split()


def decode(pdu):
    run = subprocess.run([TOOL, "decode", pdu], capture_output=True, text=True, check=False)
    if run.returncode != 0:
        return None
    sender, stamp, text, ref, total, seq = run.stdout.split("\n")[:6]
    return sender, stamp, bytes.fromhex(text).decode(), int(ref), int(total), int(seq)


ESCAPES = "Preis 5€ [a] {b} ^|~\\"

# --- our SUBMIT PDUs, read by gammu ---
for number, text in [
    ("+491701234567", "Hallo Welt"),            # 12 digits
    ("+4917012345678", "odd digit count"),      # 13 digits: 'F' filler
    ("+49170123456", "11 digits"),
    ("+49170123456789", "14 digits"),
    ("01701234567", "national number"),
    ("+491701234567", ESCAPES),
    ("+491701234567", "@£$¥èéùìòÇØøÅåÆæßÉÄÖÑÜ§¿äöñüà"),
]:
    rc, pdus = encode(number, text, True)
    check(f"encode {number} {text!r} result", (rc, len(pdus)), (0, 1))
    if rc == 0 and pdus:
        sms = gammu.DecodePDU(binascii.unhexlify(pdus[0]))
        check(f"gammu number of {number}", sms["Number"], number)
        check(f"gammu text to {number}", gammu_text(sms), text)
        check(f"gammu type to {number}", sms["Type"], "Submit")

# Long texts: cut at one SMS, never inside an escape pair; or sent in up to 4 parts.
long_text = "".join(chr(ord("a") + i % 26) for i in range(400))
rc, pdus = encode("+491701234567", long_text, True)
check("shortened parts", len(pdus), 1)
if pdus:
    check("shortened text", gammu.DecodePDU(binascii.unhexlify(pdus[0]))["Text"], long_text[:160])
rc, pdus = encode("+491701234567", "a" * 159 + "€", True)
if pdus:
    check("no half escape pair", gammu.DecodePDU(binascii.unhexlify(pdus[0]))["Text"], "a" * 159)
rc, pdus = encode("+491701234567", long_text + ESCAPES, False)
check("parts of a long text", len(pdus), 3)
joined = ""
for i, pdu in enumerate(pdus):
    sms = gammu.DecodePDU(binascii.unhexlify(pdu))
    check(f"part {i + 1} header", (sms["UDH"]["ID8bit"], sms["UDH"]["PartNumber"], sms["UDH"]["AllParts"]),
          (0x42, i + 1, 3))
    joined += gammu_text(sms)
check("joined parts", joined, long_text + ESCAPES)
rc, pdus = encode("+491701234567", "x" * 1000, False)
check("at most four parts", len(pdus), 4)

for number in ["12", "+12", "+123456789012345678901", "0170-123", "", "+"]:
    rc, pdus = encode(number, "x", True)
    check(f"refused number {number!r}", (rc, pdus), (2, []))

# --- gammu's DELIVER PDUs, read by us ---
STAMP = datetime.datetime(2024, 5, 6, 7, 8, 9)


def deliver(number, text, coding="Default_No_Compression", udh=None):
    sms = {"Number": number, "Text": text, "SMSC": {"Location": 0, "Number": "+491710760000"},
           "Coding": coding, "Class": -1, "Folder": 0, "Location": 0, "InboxFolder": 0, "State": "UnRead",
           "Memory": "SM", "Type": "Deliver", "DateTime": STAMP, "SMSCDateTime": STAMP}
    if udh:
        sms["UDH"] = udh
    return binascii.hexlify(gammu.EncodePDU(sms, Layout="Deliver")).decode().upper()


for number, text, coding, want_sender in [
    ("+491701234567", ESCAPES, "Default_No_Compression", "+491701234567"),
    ("+4917012345678", "odd", "Default_No_Compression", "+4917012345678"),
    ("01701234567", "national", "Default_No_Compression", "01701234567"),
    ("Tarvelin", "alphanumeric sender", "Default_No_Compression", "Tarvelin"),
    ("Bank1234567", "eleven letters and digits", "Default_No_Compression", "Bank1234567"),
    ("+491701234567", "Grüße aus 東京 ✓", "Unicode_No_Compression", "+491701234567"),
]:
    pdu = deliver(number, text, coding)
    got = decode(pdu)
    check(f"decode from {number}", got, (want_sender, "06.05.2024 07:08:09", text, -1, 0, 0))
    got_lower = decode(pdu.lower())
    check(f"decode lower-case from {number}", got_lower, got)

# Concatenated parts as gammu splits them.
parts_text = long_text + ESCAPES
messages = gammu.EncodeSMS({"Class": -1, "Unicode": False,
                            "Entries": [{"ID": "ConcatenatedTextLong", "Buffer": parts_text}]})
joined = ""
for i, message in enumerate(messages):
    pdu = deliver("+491701234567", message["Text"], message["Coding"], message["UDH"])
    got = decode(pdu)
    if got is None:
        failures.append(f"part {i + 1} not decoded")
        continue
    check(f"part {i + 1} numbers", got[4:], (len(messages), i + 1))
    joined += got[2]
check("gammu parts joined", joined, parts_text)

# Truncated PDUs are refused, never read past their end.
pdu = deliver("+491701234567", "Hallo Welt")
for cut in range(2, len(pdu) - 1, 2):
    got = decode(pdu[:cut])
    if got is not None:
        failures.append(f"truncated PDU of {cut} characters accepted: {got!r}")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
