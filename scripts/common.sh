# Shared by ./run and ./test: what the machine needs, and a private Wine with
# its own X server.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEBIAN_PACKAGES=(cmake ninja-build g++ python3 g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32:i386 wine64 xvfb xdotool x11-apps imagemagick libz-mingw-w64-dev libgcrypt-mingw-w64-dev
  libgpg-error-mingw-w64-dev googletest libgcrypt20-dev
  zlib1g-dev liblzma-dev libzstd-dev libssl-dev locales zip fonts-wine openssl osslsigncode)

missing_packages() {
  local missing=()
  for p in "${DEBIAN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  echo "${missing[@]:-}"
}

ensure_packages() {
  local missing
  missing="$(missing_packages)"
  if [ -n "$missing" ]; then
    local cmd="dpkg --add-architecture i386 && apt-get update && apt-get install -y --no-install-recommends $missing"
    if [ "$(id -u)" -ne 0 ]; then
      echo "Some packages are missing. Please run, as root:" >&2
      echo "  $cmd" >&2
      exit 1
    fi
    echo "Installing: $missing"
    dpkg --add-architecture i386
    apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing >/dev/null
  fi
  ensure_locale ja_JP.UTF-8 "ja_JP.UTF-8 UTF-8"
}

# Wine takes the system code page from the locale; the double-byte tests need
# a Japanese one.
ensure_locale() {
  local name="$1" line="$2"
  locale -a 2>/dev/null | grep -qi "^${name//-/}$\|^${name}$" && return 0
  [ "$(id -u)" -eq 0 ] || { echo "note: locale $name missing; double-byte tests will be skipped" >&2; return 0; }
  grep -qxF "$line" /etc/locale.gen 2>/dev/null || echo "$line" >> /etc/locale.gen
  locale-gen >/dev/null 2>&1 || true
}

build_all() {
  "$ROOT/scripts/fetch-source"
  cmake --preset native >/dev/null
  cmake --build --preset native
  cmake --preset windows >/dev/null
  cmake --build --preset windows
}

# build_all for a person watching: one line per tenth of each build (one
# line kept up to date on a terminal), the whole output in LOG, and its end
# shown when a build fails. PREFIX (default build/) is where each preset's
# build goes: build/native, build/windows.
build_all_with_progress() {
  local log="$1" prefix="${2:-build/}"
  mkdir -p "$(dirname "$log")"
  : >"$log"
  "$ROOT/scripts/fetch-source" >>"$log" 2>&1 || { tail -20 "$log"; return 1; }
  local preset label
  for preset in native windows; do
    label=$([ "$preset" = native ] && echo "the Linux tools and tests" || echo "the Windows programs")
    cmake --preset "$preset" -B "$ROOT/$prefix$preset" >>"$log" 2>&1 || { tail -20 "$log"; return 1; }
    if ! cmake --build "$ROOT/$prefix$preset" 2>&1 | tee -a "$log" | show_build_progress "$label"; then
      echo "The build failed; the end of $log:" >&2
      tail -30 "$log" >&2
      return 1
    fi
  done
}

# Reads ninja's "[done/total] ..." lines and shows how far the build is.
show_build_progress() {
  local label="$1" shown=-1 pct line
  while IFS= read -r line; do
    [[ "$line" =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    pct=$(( BASH_REMATCH[1] * 100 / BASH_REMATCH[2] ))
    if [ -t 1 ]; then
      printf '\r  building %s: %3d%%' "$label" "$pct"
    elif [ $(( pct / 10 )) -gt $(( shown / 10 )) ] || [ "$shown" -lt 0 ]; then
      echo "  building $label: $pct%"
    fi
    shown=$pct
  done
  if [ "$shown" -lt 0 ]; then
    echo "  building $label: up to date"
  elif [ -t 1 ]; then
    printf '\r  building %s: done\n' "$label"
  fi
}

# Each call starts one more X server of our own and makes it DISPLAY.
XVFB_PIDS=()
start_display() {
  local n
  for n in $(seq 91 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PIDS+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && return 0; sleep 0.1; done
  echo "Xvfb did not start" >&2
  return 1
}

stop_display() {
  local pid
  for pid in "${XVFB_PIDS[@]:-}"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; done
  XVFB_PIDS=()
}

# A fresh prefix of our own; never the user's ~/.wine.
fresh_wine_prefix() {
  export WINEPREFIX="$1"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  rm -rf "$WINEPREFIX"
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineboot -i >/dev/null 2>&1
  # Debian's Wine 8 looks for its own fonts beside its data folder under a
  # name that never resolves, so Marlett, which draws the caption buttons,
  # is missing and the close box shows an "r". Windows keeps such fonts in
  # its Fonts folder: so does our prefix.
  if [ -d /usr/share/wine/fonts ]; then
    ln -sf /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
  fi
  # Every program in one virtual desktop: window frames and activation as on
  # Windows, without a window manager.
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1 || true
  wineserver -w
}

# Keeps one wineserver and the prefix's services running for the whole run,
# started with their output away from any pipe: a service started by a test
# would inherit the test runner's pipe and keep it open.
start_wine_services() {
  wineserver -k 2>/dev/null || true
  wineserver -p
  wine cmd /c exit </dev/null >/dev/null 2>&1
}

# How many Wine prefixes the Windows tests are dealt out to, each with its
# own server and display: a server that fails takes down one share only.
wine_shard_count() {
  local n
  n=$(( $(nproc) / 3 ))
  [ "$n" -lt 2 ] && n=2
  [ "$n" -gt 4 ] && n=4
  echo "$n"
}

# COUNT fresh prefixes build/windows/wineprefix-K, made at once, each with
# a display and running server of its own (allowed to leave a core when it
# crashes); WINE_SHARDS lists them as PREFIX@DISPLAY. The last one made is
# WINEPREFIX and DISPLAY.
WINE_SHARDS=()
start_wine_shards() {
  local count="$1" k prefix pids=()
  for k in $(seq 0 $((count - 1))); do
    start_display
    WINE_SHARDS+=("$ROOT/build/windows/wineprefix-$k@$DISPLAY")
  done
  for k in $(seq 0 $((count - 1))); do
    prefix="${WINE_SHARDS[$k]%@*}"
    ( export DISPLAY="${WINE_SHARDS[$k]#*@}"; fresh_wine_prefix "$prefix"; ulimit -c unlimited; start_wine_services ) &
    pids+=($!)
  done
  for k in "${pids[@]}"; do wait "$k" || { echo "a Wine prefix could not be made" >&2; return 1; }; done
  use_wine_shard "$((count - 1))"
}

# Makes shard K's prefix and display the current ones.
use_wine_shard() {
  export WINEPREFIX="${WINE_SHARDS[$1]%@*}" DISPLAY="${WINE_SHARDS[$1]#*@}"
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

stop_wine_shards() {
  local entry
  for entry in "${WINE_SHARDS[@]:-}"; do
    [ -n "$entry" ] && WINEPREFIX="${entry%@*}" wineserver -k 2>/dev/null || true
  done
}

# Small drives (tmpfs, root only): two for the free-space boundary, holding a
# program file and leaving exactly 9 MiB, or 4 KiB less, free; one of 8 MiB
# that a step does not fit on; one of 14 MiB that holds the demo's 6.0C but
# not its update.
SMALL_DRIVES=()
# They are linked into each prefix given (WINEPREFIX when none is).
mount_small_drives() {
  [ "$(id -u)" -eq 0 ] || { echo "note: not root; the small-drive tests are skipped" >&2; return 0; }
  local base="$ROOT/build/windows/drives" letter pages name var prefix
  local prefixes=("$@")
  [ ${#prefixes[@]} -gt 0 ] || prefixes=("$WINEPREFIX")
  for drive in "r 2305 free9 VANTRELL_DRIVE_9MIB_FREE" "s 2304 free9less4k VANTRELL_DRIVE_9MIB_LESS_4K_FREE" \
               "t 2048 small8m VANTRELL_DRIVE_SMALL" "u 3584 small14m VANTRELL_DRIVE_14MIB"; do
    read -r letter pages name var <<<"$drive"
    mkdir -p "$base/$name"
    if ! mountpoint -q "$base/$name" && ! mount -t tmpfs -o size=$((pages * 4096)) tmpfs "$base/$name" 2>/dev/null; then
      echo "note: cannot mount a tmpfs here; the tests that need drive $letter: are skipped" >&2
      continue
    fi
    printf 'MZ' > "$base/$name/vido32.exe"
    for prefix in "${prefixes[@]}"; do ln -sfn "$base/$name" "$prefix/dosdevices/$letter:"; done
    SMALL_DRIVES+=("$base/$name")
    export "$var=${letter^^}:"
  done
}

unmount_small_drives() {
  for d in "${SMALL_DRIVES[@]:-}"; do [ -n "$d" ] && umount "$d" 2>/dev/null || true; done
  SMALL_DRIVES=()
}

stop_wine() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null || true
}
