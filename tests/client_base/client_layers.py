#!/usr/bin/env python3
"""The client's folders are layers: a file includes headers of its own folder
and of the folders below it, never of one above. Prints every include that
reaches upward and fails if there is one.

    client_layers.py CLIENT_DIR
"""
import os
import re
import sys

# Lowest first. text is the measuring and drawing of text; a folder not
# listed here is not checked.
LAYERS = ["network", "base", "appearance", "history", "text", "chat", "contacts", "rooms", "shell"]


def main():
    client = sys.argv[1]
    home = {}
    for layer in LAYERS:
        folder = os.path.join(client, layer)
        if os.path.isdir(folder):
            for name in os.listdir(folder):
                home[name] = layer
    upward = []
    for layer in LAYERS:
        folder = os.path.join(client, layer)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                for header in re.findall(r'^\s*#\s*include\s+"([^"]+)"', f.read(), re.M):
                    target = home.get(os.path.basename(header))
                    if target and LAYERS.index(target) > LAYERS.index(layer):
                        upward.append(f"{layer}/{name} includes {target}/{header}")
    for line in upward:
        print(line)
    return 1 if upward else 0


if __name__ == "__main__":
    sys.exit(main())
