# Shared by the scripts: install the Debian packages a step needs, only those that are missing.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

BUILD_PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcurl4-openssl-dev fonts-dejavu-core fonts-liberation2
  librsvg2-bin dpkg-dev help2man desktop-file-utils appstream prometheus python3
  python3-debian python3-yaml systemd libxcb1-dev xvfb xdotool libmosquitto-dev mosquitto mosquitto-clients
  python3-paho-mqtt openssl victoria-metrics prometheus-alertmanager)
# The exporter's web configuration: its YAML reader, TLS, bcrypt; openssl makes the tests' certificates.
BUILD_PACKAGES+=(libyaml-cpp-dev libssl-dev libcrypt-dev openssl)
# The exporter's HTTP server: libevent's, with its OpenSSL connections.
BUILD_PACKAGES+=(libevent-dev zlib1g-dev)
# The probes' fibers on its event loop: Boost.Context's switch.
BUILD_PACKAGES+=(libboost-context-dev)
# The bridge's JSON reader (the App's options, the Supervisor's answer).
BUILD_PACKAGES+=(nlohmann-json3-dev)

# Packages whose own service the project never wants running: its tests and benchmarks start
# these servers themselves, on loopback and free ports.
SERVICE_PACKAGES=(prometheus prometheus-blackbox-exporter mosquitto victoria-metrics
  prometheus-alertmanager)

# The script's leading comment, without its "#!" line: what its --help prints.
print_header_help() {
  awk 'NR > 1 { if (!/^#/) exit; sub(/^# ?/, ""); print }' "$0"
}

ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  # A package that ships a service (prometheus) must not start it: the tests start their own
  # servers on loopback and ephemeral ports. policy-rc.d answering 101 forbids any start.
  local policy=/usr/sbin/policy-rc.d added=
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
    "${sudo[@]}" chmod 755 "$policy"
    added=1
  fi
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  [ -n "$added" ] && "${sudo[@]}" rm -f "$policy"
  # The packages also enable their service for the next boot, listening on every interface (a
  # prober anyone could aim anywhere, in the blackbox exporter's case): switched off again.
  for p in "${missing[@]}"; do
    case " ${SERVICE_PACKAGES[*]} " in *" $p "*)
      "${sudo[@]}" systemctl disable "$p.service" >/dev/null 2>&1 || true
      "${sudo[@]}" update-rc.d "$p" disable >/dev/null 2>&1 || true
      ;;
    esac
  done
  return 0
}

# The C library locales the number tests switch to: a decimal comma, and a decimal point of two
# bytes.
TEST_LOCALES=(de_DE.UTF-8 ps_AF.UTF-8)

# Generates those of the given locales that are missing (Debian's locales package, locale-gen).
ensure_locales() {
  ensure_packages locales
  local missing=() l
  for l in "$@"; do
    locale -a 2>/dev/null | grep -qix "${l/UTF-8/utf8}" || missing+=("$l")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Generating locales: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  for l in "${missing[@]}"; do
    grep -qx "$l UTF-8" /etc/locale.gen 2>/dev/null || echo "$l UTF-8" | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
  done
  "${sudo[@]}" locale-gen >/dev/null
}

# Configures and builds one preset (dev or asan).
build_preset() {
  cmake --preset "$1" -S "$ROOT" >/dev/null
  cmake --build --preset "$1"
}

# A settings file (34 CR LF lines, Windows-1252) whose address fields point at the simulator
# and whose units fit the simulated sensors.
write_demo_settings() {
  local file="$1" rf="$2" meter="$3" unit
  {
    printf '%s\r\n' "$rf" "$meter"
    for _ in 1 2 3 4 5 6 7 8; do printf 'TRUE\r\n'; done
    for _ in 1 2 3 4 5 6 7 8; do printf '0\r\n'; done
    for _ in 1 2 3 4 5 6 7 8; do printf '1\r\n'; done
    for unit in '\xb0C' '\xb0C' '%%' '\xb0C' 'W' '\xb0C' 'hPa' '%%'; do printf "$unit\\r\\n"; done
  } >"$file"
}

# A Debian architecture's multiarch triplet.
cross_triplet() {
  case "$1" in
    amd64) echo x86_64-linux-gnu ;;
    arm64) echo aarch64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    *) echo "unknown architecture: $1" >&2; return 1 ;;
  esac
}

# Runs the binaries of ARCH through qemu-user as if they were ours (binfmt_misc; the F flag of
# qemu-user-static's entries keeps the emulator open for chroots and containers too).
ensure_binfmt() {
  local arch="$1" name
  [ "$arch" = "$(dpkg --print-architecture)" ] && return 0
  ensure_packages qemu-user-static binfmt-support
  case "$arch" in arm64) name=qemu-aarch64 ;; armhf) name=qemu-arm ;; esac
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
    "${sudo[@]}" mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  fi
  [ -e "/proc/sys/fs/binfmt_misc/$name" ] || "${sudo[@]}" update-binfmts --enable "$name"
}

# What the headless programs and their tests need to be built for ARCH here: the cross compiler,
# the target's libraries beside ours, and the -dev packages that do not co-install with ours
# (libevent's and yaml-cpp's) unpacked under build/cross-dev/ARCH, where the toolchain file looks.
ensure_cross() {
  local arch="$1" triplet
  triplet=$(cross_triplet "$arch")
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    "${sudo[@]}" dpkg --add-architecture "$arch"
    "${sudo[@]}" apt-get update -qq
  fi
  ensure_packages g++ cmake ninja-build pkg-config dpkg-dev help2man python3 python3-debian mosquitto \
    mosquitto-clients python3-paho-mqtt prometheus openssl systemd libgtest-dev nlohmann-json3-dev
  ensure_packages "crossbuild-essential-$arch" \
    "libmosquitto-dev:$arch" "libssl-dev:$arch" "libcrypt-dev:$arch" "libboost-context-dev:$arch" \
    "zlib1g-dev:$arch" "libgtest-dev:$arch" "libgmock-dev:$arch" \
    "libevent-2.1-7:$arch" "libevent-core-2.1-7:$arch" "libevent-extra-2.1-7:$arch" \
    "libevent-openssl-2.1-7:$arch" "libevent-pthreads-2.1-7:$arch" "libyaml-cpp0.7:$arch"
  ensure_binfmt "$arch"
  local dev="$ROOT/build/cross-dev/$arch"
  [ -e "$dev/.unpacked" ] && return 0
  rm -rf "$dev"
  mkdir -p "$dev/debs"
  (cd "$dev/debs" && apt-get download -qq "libevent-dev:$arch" "libyaml-cpp-dev:$arch")
  local deb
  for deb in "$dev"/debs/*.deb; do dpkg-deb -x "$deb" "$dev"; done
  # Their .pc files name /usr; their .so links point at the runtime libraries installed above.
  sed -i "s|^prefix=/usr|prefix=$dev/usr|" "$dev/usr/lib/$triplet/pkgconfig/"*.pc
  local link
  for link in "$dev/usr/lib/$triplet/"*.so; do
    [ -L "$link" ] && ln -sfn "/usr/lib/$triplet/$(readlink "$link")" "$link"
  done
  # yaml-cpp's CMake package names /usr too; the build reads it through pkg-config only.
  rm -rf "$dev/usr/lib/$triplet/cmake"
  touch "$dev/.unpacked"
}

# The simulator built for this machine (build/sim-native/device-sim), for the checks of programs
# of other architectures and of images.
ensure_native_sim() {
  local dir="$ROOT/build/sim-native"
  if [ ! -x "$dir/device-sim" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIX_BUILD_WINDOW=OFF \
      -DQUORIX_BUILD_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$dir" --target device-sim >/dev/null
  fi
  echo "$dir/device-sim"
}

# Debian's docker.io daemon with data and exec roots of its own (no iptables, no bridge: the
# containers use the host's network), and beside it Debian's docker-registry on 127.0.0.1 and a
# free port. A script sets `trap stop_engine EXIT` before it starts them, so that both end, and
# every container with them, on every exit.
#   start_engine ENGINE_DIR EXEC_ROOT WHO    exports DOCKER_HOST
#   start_registry DIR WHO                   sets REGISTRY (127.0.0.1:PORT); DIR emptied first
ENGINE_PID= REGISTRY_PID= ENGINE_EXEC_ROOT= ENGINE_DATA=
start_engine() {
  local engine="$1" who="$3"
  ENGINE_EXEC_ROOT="$2" ENGINE_DATA="$1/data"
  mkdir -p "$ENGINE_DATA" "$ENGINE_EXEC_ROOT"
  export DOCKER_HOST="unix://$ENGINE_EXEC_ROOT/docker.sock"
  /usr/sbin/dockerd --data-root "$ENGINE_DATA" --exec-root "$ENGINE_EXEC_ROOT" \
    --pidfile "$ENGINE_EXEC_ROOT/docker.pid" --host "$DOCKER_HOST" --iptables=false --ip6tables=false \
    --bridge=none --storage-driver=vfs >"$engine/dockerd.log" 2>&1 &
  ENGINE_PID=$!
  for _ in $(seq 150); do /usr/bin/docker version >/dev/null 2>&1 && break; sleep 0.2; done
  /usr/bin/docker version >/dev/null || { tail -20 "$engine/dockerd.log"; echo "$who: dockerd did not start" >&2; exit 1; }
}

start_registry() {
  local dir="$1" who="$2" port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  rm -rf "$dir"
  mkdir -p "$dir/data"
  printf 'version: 0.1\nlog:\n  level: warn\nstorage:\n  filesystem:\n    rootdirectory: %s\nhttp:\n  addr: 127.0.0.1:%s\n' \
    "$dir/data" "$port" >"$dir/registry.yml"
  /usr/bin/docker-registry serve "$dir/registry.yml" >"$dir/registry.log" 2>&1 &
  REGISTRY_PID=$!
  for _ in $(seq 50); do curl -fs "http://127.0.0.1:$port/v2/" >/dev/null && break; sleep 0.1; done
  curl -fs "http://127.0.0.1:$port/v2/" >/dev/null || { cat "$dir/registry.log"; echo "$who: the registry did not start" >&2; exit 1; }
  REGISTRY="127.0.0.1:$port"
}

stop_engine() {
  local status=$? c
  if [ -n "$ENGINE_PID" ]; then
    for c in $(/usr/bin/docker ps -aq 2>/dev/null); do /usr/bin/docker rm -f "$c" >/dev/null 2>&1 || true; done
    kill "$ENGINE_PID" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$ENGINE_PID" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$ENGINE_PID" 2>/dev/null || true
  fi
  [ -n "$REGISTRY_PID" ] && { kill "$REGISTRY_PID" 2>/dev/null || true; wait "$REGISTRY_PID" 2>/dev/null || true; }
  # What the managed containerd leaves mounted under the exec root.
  if [ -n "$ENGINE_EXEC_ROOT" ]; then
    grep -o " $ENGINE_EXEC_ROOT[^ ]*" /proc/mounts 2>/dev/null | sort -r | xargs -r umount 2>/dev/null || true
    grep -o " $ENGINE_DATA[^ ]*" /proc/mounts 2>/dev/null | sort -r | xargs -r umount 2>/dev/null || true
  fi
  exit "$status"
}

# --- Windows ---------------------------------------------------------------------------------
# What the Windows build needs here: Debian's mingw-w64 (posix threads), wine to run its
# programs and tests, nsis for the installer, Xvfb for the window, this machine's Qt host tools.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev wine wine64 nsis xvfb xauth zip unzip cmake ninja-build dpkg-dev python3
  qt6-base-dev qt6-base-dev-tools fonts-liberation2 iproute2)
# Qt's configure options for the Windows build: shared, only what the window and its tests use.
# Debian's tarball lacks src/3rdparty/wintab, hence no tablet events.
WINDOWS_QT_OPTIONS=(-DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=Release -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF -DFEATURE_tabletevent=OFF -DFEATURE_sql=OFF
  -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF
  -DFEATURE_xml=OFF -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF -DFEATURE_system_zlib=OFF
  -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_libpng=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_sql_sqlite=OFF)

# Adds a deb-src entry beside each deb entry of the machine's Debian sources, when none exists.
ensure_deb_src() {
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  local list=/etc/apt/sources.list.d/quorix4600-deb-src.sources
  if grep -rqsE '^(deb-src |Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return 0
  fi
  {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      grep -q 'deb.debian.org\|snapshot.debian.org\|/debian' "$f" || continue
      sed 's/^Types:.*/Types: deb-src/' "$f"
      echo
    done
  } | "${sudo[@]}" tee "$list" >/dev/null
  if [ -e /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list |
      "${sudo[@]}" tee /etc/apt/sources.list.d/quorix4600-deb-src.list >/dev/null
  fi
  "${sudo[@]}" apt-get update -qq
}

# The Qt version of this machine's host tools, the one the Windows Qt is built from.
windows_qt_version() {
  dpkg-query -W -f='${Version}' qt6-base-dev-tools
}

# The cache of the Windows Qt, outside the clone so that later runs, other clones and CI reuse it:
# keyed by the source package's version, the options and the compiler.
windows_qt_prefix() {
  local key
  key=$(printf '%s\n' "${WINDOWS_QT_OPTIONS[@]}" "$(x86_64-w64-mingw32-g++-posix -dumpfullversion)" |
    sha256sum | cut -c1-12)
  echo "${QUORIX_QT_CACHE:-/var/cache/quorix4600}/qt-$(windows_qt_version)-$key"
}

# Where the Windows Qt's source comes from, shipped beside its licence.
windows_qt_source_note() {
  printf '%s\n' \
    "The Qt libraries in this package (Qt6Core, Qt6Gui, Qt6Widgets, the windows platform plugin)" \
    "are Qt $1 under the GNU Lesser General Public License version 3 (LGPL-3.0-only.txt)." \
    "They were built from Debian's source package qt6-base $1, with Debian's patches:" \
    "  apt-get source qt6-base=$1" \
    "You may replace these DLLs with your own build of the same Qt version."
}

# Cross-builds Debian's qt6-base for Windows into windows_qt_prefix, once; prints the prefix.
ensure_windows_qt() {
  ensure_packages "${WINDOWS_PACKAGES[@]}" >&2
  local prefix
  prefix=$(windows_qt_prefix)
  if [ -e "$prefix/.built" ]; then
    echo "$prefix"
    return 0
  fi
  ensure_deb_src >&2
  local version work
  version=$(windows_qt_version)
  mkdir -p "$(dirname "$prefix")"
  work=$(mktemp -d "$(dirname "$prefix")/build-qt.XXXXXX")
  local t0
  t0=$(date +%s)
  (
    cd "$work"
    apt-get source -qq --download-only "qt6-base=$version" >/dev/null
    dpkg-source -x qt6-base_*.dsc src >/dev/null
    cmake -S src -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-windows.cmake" \
      -DCMAKE_INSTALL_PREFIX="$prefix" "${WINDOWS_QT_OPTIONS[@]}" >configure.log 2>&1 ||
      { tail -40 configure.log; exit 1; }
    cmake --build build >build.log 2>&1 || { tail -60 build.log; exit 1; }
    rm -rf "$prefix"
    cmake --install build >/dev/null
    # Qt's licences and where its source comes from, for the packages.
    mkdir -p "$prefix/licenses"
    cp src/LICENSES/LGPL-3.0-only.txt src/LICENSES/GPL-3.0-only.txt "$prefix/licenses/"
    windows_qt_source_note "$version" >"$prefix/licenses/SOURCE.txt"
  ) >&2 || { echo "the Windows Qt build failed; its logs are in $work" >&2; return 1; }
  rm -rf "$work"
  touch "$prefix/.built"
  echo "package: Qt $version cross-built for Windows in $(($(date +%s) - t0)) s: $prefix" >&2
  echo "$prefix"
}
