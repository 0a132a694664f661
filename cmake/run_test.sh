#!/bin/sh
# Runs one test program. ctest runs every test in a process of its own, side
# by side with the other tests of the same program, so each gets a settings
# folder of its own below the program's: one test writing its settings file
# must not overwrite the file another is reading back.
if [ -n "${TAVISK_CONFIG_DIR:-}" ]; then
  TAVISK_CONFIG_DIR="$TAVISK_CONFIG_DIR/$$"
  export TAVISK_CONFIG_DIR
  mkdir -p "$TAVISK_CONFIG_DIR"
fi
"$@"
status=$?
[ -n "${TAVISK_CONFIG_DIR:-}" ] && rm -rf "$TAVISK_CONFIG_DIR"
exit $status
