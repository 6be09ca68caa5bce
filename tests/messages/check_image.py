"""Checks that a firmware image holds no message text in plain form: the messages are
there only as compressed records.

  check_image.py IMAGE GENHDR_DIR [--probe]

With --probe, IMAGE is tests/messages/probe.cpp built against the firmware: it is run, and
the texts it expands from all records must be the source texts, in order.

Texts shorter than 12 bytes are not looked for (they could be in the word table or be
interned strings)."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools"))
import makemessages as mm  # noqa: E402

MIN_LEN = 12


def message_texts(header_path):
    with open(header_path, encoding="utf-8") as f:
        body = f.read()
    start = body.index("message_text_pool[] =\n") + len("message_text_pool[] =\n")
    end = body.index("\n    ;\n", start)
    texts = []
    for line in body[start:end].splitlines():
        texts += [t for _, t in mm.extract(header_path, "VL_ERROR_TEXT(%s)" % line.strip())]
    return texts


def main():
    image, genhdr = sys.argv[1], sys.argv[2]
    texts = message_texts(os.path.join(genhdr, "compressed_messages.generated.h"))
    if "--probe" in sys.argv[3:]:
        import subprocess
        out = subprocess.run([image], capture_output=True, check=True).stdout
        got = out.split(b"\0")[:-1]
        if got != texts:
            print(f"{image} expands {len(got)} records; they differ from the {len(texts)} source texts")
            return 1
    with open(image, "rb") as f:
        data = f.read()
    found = [t for t in texts if len(t) >= MIN_LEN and t in data]
    checked = sum(1 for t in texts if len(t) >= MIN_LEN)
    if found:
        for t in found:
            print(f"plain message text in {image}: {t!r}")
        return 1
    print(f"{checked} message texts of {MIN_LEN} bytes or more: none in plain form in {image}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
