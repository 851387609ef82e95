#!/usr/bin/python3
"""Plays the bytes a client wrote to its terminal into a terminal emulator and prints the screen.

usage: screen_view.py COLUMNS ROWS FILE [OFFSET COLUMNS ROWS]...

Each OFFSET COLUMNS ROWS triple resizes the screen once the first OFFSET bytes have been played,
as the terminal did when the test resized it. Prints "cursor ROW COLUMN" (from 1), then every
row of the screen with trailing blanks removed.
"""
import sys

import pyte


class Screen(pyte.Screen):
    """A screen that also knows the save and restore cursor sequences ESC [ s and ESC [ u,
    which keep one position (not a stack) and touch nothing else."""

    saved = (0, 0)

    def save_position(self, *args, **kwargs):
        self.saved = (self.cursor.x, self.cursor.y)

    def restore_position(self, *args, **kwargs):
        self.cursor.x, self.cursor.y = self.saved


class Stream(pyte.ByteStream):
    csi = dict(pyte.ByteStream.csi, s="save_position", u="restore_position")


def main():
    columns, rows, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    resizes = [tuple(int(v) for v in sys.argv[i:i + 3]) for i in range(4, len(sys.argv), 3)]
    data = open(path, "rb").read()
    screen = Screen(columns, rows)
    stream = Stream(screen)
    done = 0
    for offset, new_columns, new_rows in resizes:
        stream.feed(data[done:offset])
        done = offset
        screen.resize(new_rows, new_columns)
    stream.feed(data[done:])
    print("cursor %d %d" % (screen.cursor.y + 1, screen.cursor.x + 1))
    for line in screen.display:
        print(line.rstrip())


if __name__ == "__main__":
    main()
