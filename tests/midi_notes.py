#!/usr/bin/python3
"""The notes and tempos of MIDI files, as python3-mido (an independent
reader) reads them: for each file named on the command line, or on each
line of standard input with --stdin, in order:

    file NAME DIVISION
    note TRACK CHANNEL KEY VELOCITY START END    (ticks from the start)
    tempo TRACK TICK MICROSECONDS

Notes in the order of their note offs within a track (a note on of velocity
0 is a note off); a file mido cannot read gives "error NAME REASON".
"""
import sys

import mido


def show(name):
    try:
        midi = mido.MidiFile(name)
    except Exception as error:  # what mido refuses, said and moved past
        print("error", name, str(error).replace("\n", " "))
        return
    print("file", name, midi.ticks_per_beat)
    for index, track in enumerate(midi.tracks):
        tick = 0
        sounding = {}
        for message in track:
            tick += message.time
            if message.type == "note_on" and message.velocity > 0:
                sounding[(message.channel, message.note)] = (tick, message.velocity)
            elif message.type in ("note_on", "note_off"):
                start, velocity = sounding.pop((message.channel, message.note), (None, None))
                if start is not None:
                    print("note", index, message.channel, message.note, velocity, start, tick)
            elif message.type == "set_tempo":
                print("tempo", index, tick, message.tempo)


names = [line.rstrip("\n") for line in sys.stdin] if sys.argv[1:] == ["--stdin"] else sys.argv[1:]
for name in names:
    show(name)
