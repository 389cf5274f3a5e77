#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes sample.mp3 beside this script: a 4-second sine-tone melody, 128 kbit/s 44.1 kHz stereo,
# encoded by lame with an ID3v1 tag only; and the same melody as sample.flac, with the same
# tags as Vorbis comments, for the demo of a file converted as it plays. Run it again to
# remake the files; it needs lame and ffmpeg.

import math
import pathlib
import struct
import subprocess

RATE = 44100
NOTE_SECONDS = 0.5
# A rising and falling pentatonic phrase, in Hz: C5 D5 E5 G5 A5 G5 E5 C5.
MELODY = [523.25, 587.33, 659.25, 783.99, 880.00, 783.99, 659.25, 523.25]


def note(freq):
    """One note with a short attack and an exponential decay, so notes don't click."""
    count = int(RATE * NOTE_SECONDS)
    attack = int(RATE * 0.01)
    samples = []
    for i in range(count):
        t = i / RATE
        envelope = min(1.0, i / attack) * math.exp(-3.0 * t)
        tone = math.sin(2 * math.pi * freq * t) + 0.3 * math.sin(4 * math.pi * freq * t)
        samples.append(0.3 * envelope * tone)
    return samples


def pcm():
    """Interleaved 16-bit little-endian stereo; the right channel adds a quiet fifth below."""
    frames = bytearray()
    for freq in MELODY:
        for melody, fifth in zip(note(freq), note(freq * 2 / 3)):
            left = int(32767 * melody)
            right = int(32767 * (0.8 * melody + 0.2 * fifth))
            frames += struct.pack("<hh", left, right)
    return bytes(frames)


TAGS = {"title": "Sine Study No. 1", "artist": "trackfeed", "album": "Samples", "date": "2026",
        "comment": "made for the demo", "genre": "Electronic"}


def make_flac(out, samples):
    """The melody losslessly, its tags as Vorbis comments."""
    tags = [arg for key, value in TAGS.items() for arg in ("-metadata", f"{key}={value}")]
    subprocess.run(
        ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "s16le", "-ar", str(RATE),
         "-ac", "2", "-i", "-", "-map_metadata", "-1", *tags, "-c:a", "flac",
         "-compression_level", "12", "-fflags", "+bitexact", "-flags:a", "+bitexact", str(out)],
        input=samples, check=True)


def main():
    here = pathlib.Path(__file__).resolve().parent
    out = here / "sample.mp3"
    samples = pcm()
    make_flac(here / "sample.flac", samples)
    subprocess.run(
        ["lame", "--quiet", "-r", "-s", "44.1", "--bitwidth", "16", "--signed",
         "--little-endian", "-m", "s", "-b", "128", "--cbr", "--id3v1-only",
         "--tt", "Sine Study No. 1", "--ta", "trackfeed", "--tl", "Samples", "--ty", "2026",
         "--tc", "made for the demo", "--tg", "Electronic", "-", str(out)],
        input=samples, check=True)


if __name__ == "__main__":
    main()
