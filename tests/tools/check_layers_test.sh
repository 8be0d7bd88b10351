#!/usr/bin/env bash
# The layer check against copies of the tree with one fault each: an include up the layers, a
# library compiling a file of another folder, a program beside the window linking the window.
set -euo pipefail
src="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh() {
  rm -rf "$work/t"
  mkdir -p "$work/t"
  (cd "$src" && git ls-files -z 'CMakeLists.txt' '*/CMakeLists.txt' 'src/*' 'scripts/check-layers' \
    | xargs -0 cp --parents -t "$work/t")
  git -C "$work/t" init -q
}
commit() { git -C "$work/t" add -A && git -C "$work/t" -c user.name=t -c user.email=t@t commit -qm t; }
expect() {
  local what="$1" pattern="$2" out
  if out=$("$work/t/scripts/check-layers" 2>&1); then
    echo "FAIL: $what passed the check"; exit 1
  fi
  grep -q -- "$pattern" <<<"$out" || { echo "FAIL: $what: no '$pattern' in:"; echo "$out"; exit 1; }
  echo "ok: $what"
}

fresh; commit
"$work/t/scripts/check-layers" >/dev/null || { echo "FAIL: the tree as it is fails"; exit 1; }
echo "ok: the tree as it is"

fresh
echo '#include "app/MyMain.h"' >>"$work/t/src/views/SensorTable.h"
commit; expect "views including the window" "src/views includes a header above its layer"

fresh
sed -i 's|^  src/views/AxisTicks.cpp$|  src/views/AxisTicks.cpp\n  src/files/SettingsFile.cpp|' "$work/t/CMakeLists.txt"
commit; expect "the core compiling files/" "target monitor_core compiles src/files/SettingsFile.cpp"

fresh
echo 'target_link_libraries(exporter_core PUBLIC monitor_files)' >>"$work/t/src/exporter/CMakeLists.txt"
commit; expect "the exporter linking the window's files" "links the window's libraries"

fresh
echo '#include "exporter/Server.h"' >>"$work/t/src/exporter/Options.h"
commit; expect "the flag parser including the server" "src/exporter/Options.h:.*exporter/Server.h"
