"""A second opinion on SMS PDUs from python-gammu, for the codec's tests.

Reads requests from stdin, one a line, fields separated by tabs, and answers each with one line on stdout:
  decode <pdu hex>                     -> ok <type> <number> <coding> <text> <smsc> <time> | error <why>
  encode <layout> <smsc> <number> <coding> <text> <time>   -> ok <pdu hex> | error <why>
Texts travel as the hex of their UTF-8 bytes, so that tabs, line ends and any letter pass unharmed; a time
is "YYYYmmddHHMMSS" or empty; coding is "Default" or "Unicode"; layout is "Submit" or "Deliver".
"""

import binascii
import datetime
import sys

import gammu

# Any decoded message serves as the template of the dictionary that EncodePDU wants.
TEMPLATE = gammu.DecodePDU(binascii.unhexlify("0011000B915155100021F30000BE05E8329BFD06"), True)
CODINGS = {"Default": "Default_No_Compression", "Unicode": "Unicode_No_Compression"}


def text_field(text):
    return binascii.hexlify(text.encode("utf-8")).decode().upper()


def decode(pdu_hex):
    message = gammu.DecodePDU(binascii.unhexlify(pdu_hex), True)
    coding = "Unicode" if message["Coding"].startswith("Unicode") else "Default"
    when = message["DateTime"]
    stamp = when.strftime("%Y%m%d%H%M%S") if when else ""
    return [message["Type"], message["Number"], coding, text_field(message["Text"]),
            message["SMSC"]["Number"], stamp]


def encode(layout, smsc, number, coding, text_hex, stamp):
    message = dict(TEMPLATE)
    message["SMSC"] = dict(TEMPLATE["SMSC"])
    message["SMSC"]["Number"] = smsc
    message["Type"] = layout
    message["Number"] = number
    message["Coding"] = CODINGS[coding]
    message["Text"] = binascii.unhexlify(text_hex).decode("utf-8")
    if stamp:
        message["DateTime"] = datetime.datetime.strptime(stamp, "%Y%m%d%H%M%S")
    return [binascii.hexlify(gammu.EncodePDU(message, layout)).decode().upper()]


def main():
    for line in sys.stdin.read().split("\n"):
        if not line:
            continue
        fields = line.split("\t")
        try:
            if fields[0] == "decode":
                answer = decode(fields[1])
            elif fields[0] == "encode":
                answer = encode(*fields[1:7])
            else:
                raise ValueError("unknown request " + fields[0])
            sys.stdout.write("\t".join(["ok"] + answer) + "\n")
        except Exception as error:  # one bad request must not hide the verdicts on the others
            sys.stdout.write("error\t" + repr(error).replace("\t", " ").replace("\n", " ") + "\n")


if __name__ == "__main__":
    main()
