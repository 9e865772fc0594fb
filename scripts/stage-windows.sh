#!/usr/bin/env bash
# The Windows stage of the test command:
#   stage-windows.sh ROOT              cross-builds tbplugindata.dll and tbhost.exe into
#                                      ROOT/build/windows, checks the DLL's export and import
#                                      tables, runs every scenario with tbhost.exe under Wine and
#                                      compares what it wrote with the Linux build's output.
#   stage-windows.sh --compare A B     compares two output files: byte for byte, except the
#                                      pixels of converted pictures in workbook files, which
#                                      only have to agree in structure (different decoders).
# Exit status 77 (SKIPPED) when the cross tools or Wine are missing.
set -u

# --- comparing two output files -------------------------------------------------------------
compare_files() {
  python3 - "$1" "$2" <<'EOF'
import struct, sys

RECORD_IMDATA, RECORD_CONTINUE = 0x7F, 0x3C
SIDE = 256
# Two decoders with different stretching filters agree about the colour of every flat part of
# a picture, not about edges and fine detail: regions of 16 x 16 pixels that are flat in both
# (no channel with a standard deviation of FLAT or more) must agree within TOLERANCE per
# channel; every other region only within GROSS, which still catches turned or mirrored rows
# and swapped channels.
REGION, FLAT, TOLERANCE, GROSS = 16, 10, 24, 128

def records(data):
    """The records of a workbook file as (type, body), or None when it is no record stream."""
    if data[:2] != b"\x09\x02":
        return None
    out, pos = [], 0
    while pos < len(data):
        if pos + 4 > len(data):
            return None
        kind, length = struct.unpack_from("<HH", data, pos)
        if pos + 4 + length > len(data):
            return None
        out.append((kind, data[pos + 4:pos + 4 + length]))
        pos += 4 + length
    return out

def split_pixels(recs):
    """Records with picture pixels taken out, and the pixel bytes of each picture."""
    fixed, pictures, in_picture = [], [], False
    for kind, body in recs:
        if kind == RECORD_IMDATA:
            fixed.append((kind, body[:20]))
            pictures.append(bytearray(body[20:]))
            in_picture = True
        elif kind == RECORD_CONTINUE and in_picture:
            fixed.append((kind, len(body)))
            pictures[-1] += body
        else:
            fixed.append((kind, body))
            in_picture = False
    return fixed, pictures

def regions(pixels):
    """(left, top from the top, mean colour as blue-green-red, largest standard deviation)."""
    out = []
    n = REGION * REGION
    for bottom in range(0, SIDE, REGION):
        for left in range(0, SIDE, REGION):
            sums, squares = [0, 0, 0], [0, 0, 0]
            for y in range(bottom, bottom + REGION):
                row = pixels[(y * SIDE + left) * 3:(y * SIDE + left + REGION) * 3]
                for c in range(3):
                    channel = row[c::3]
                    sums[c] += sum(channel)
                    squares[c] += sum(v * v for v in channel)
            mean = [s / n for s in sums]
            spread = max(max(q / n - m * m, 0) ** 0.5 for q, m in zip(squares, mean))
            # rows are stored bottom-up
            out.append((left, SIDE - REGION - bottom, mean, spread))
    return out

def same_picture(a, b, number):
    if len(a) != SIDE * SIDE * 3 or len(b) != len(a):
        return f"picture {number}: {len(a)} and {len(b)} pixel bytes, not {SIDE * SIDE * 3}"
    colour = lambda m: "#%02x%02x%02x" % (round(m[2]), round(m[1]), round(m[0]))
    for (left, top, ma, sa), (_, _, mb, sb) in zip(regions(a), regions(b)):
        worst = max(abs(x - y) for x, y in zip(ma, mb))
        flat = sa < FLAT and sb < FLAT
        if worst > (TOLERANCE if flat else GROSS):
            return (f"picture {number}: the {'flat ' if flat else ''}region of 16 x 16 pixels at "
                    f"x {left}, y {top} (from the top left) is {colour(ma)} in one file and "
                    f"{colour(mb)} in the other")
    return None

def main(path_a, path_b):
    a, b = open(path_a, "rb").read(), open(path_b, "rb").read()
    if a == b:
        return 0
    ra, rb = records(a), records(b)
    if ra is None or rb is None:
        first = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        print(f"differ from byte {first} on ({len(a)} and {len(b)} bytes)")
        return 1
    fa, pa = split_pixels(ra)
    fb, pb = split_pixels(rb)
    for k, (x, y) in enumerate(zip(fa, fb)):
        if x != y:
            if x[0] != y[0]:
                print(f"record {k} is of type 0x{x[0]:04X} in one file, 0x{y[0]:04X} in the other")
            elif isinstance(x[1], int):
                print(f"record {k} (type 0x{x[0]:04X}) is {x[1]} bytes long in one, {y[1]} in the other")
            else:
                at = next((i for i, (u, v) in enumerate(zip(x[1], y[1])) if u != v),
                          min(len(x[1]), len(y[1])))
                print(f"record {k} (type 0x{x[0]:04X}) differs from its data byte {at} on")
            return 1
    if len(fa) != len(fb):
        print(f"{len(fa)} and {len(fb)} records")
        return 1
    for number, (x, y) in enumerate(zip(pa, pb), 1):
        problem = same_picture(x, y, number)
        if problem:
            print(problem)
            return 1
    return 0

sys.exit(main(sys.argv[1], sys.argv[2]))
EOF
}

if [ "${1:-}" = "--compare" ]; then
  [ $# -eq 3 ] || { echo "usage: stage-windows.sh --compare A B" >&2; exit 2; }
  compare_files "$2" "$3"
  exit
fi

# --- the stage ------------------------------------------------------------------------------
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root" || exit 1
started=$SECONDS
jobs=$(nproc 2>/dev/null || echo 2)
cross=i686-w64-mingw32

# shellcheck source=scripts/deps.sh
. scripts/deps.sh
# shellcheck disable=SC2086
tb_install $TB_PKGS_WINDOWS python3 >/dev/null 2>&1
missing=""
for tool in $cross-g++ $cross-objdump wine wineserver cmake ninja python3; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  echo "SKIPPED: missing$missing (Debian: g++-mingw-w64-i686 wine wine32:i386 python3)"
  exit 77
fi

win=$root/build/windows
linux=$root/build/release
step() { echo "--- $*"; }
fail() {
  echo "FAILED: $*"
  echo "the Windows stage took $((SECONDS - started)) s"
  exit 1
}

step "cross-building tbplugindata.dll and tbhost.exe"
cmake -S . -B "$win" -G Ninja --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
  cmake --build "$win" -j "$jobs" >/dev/null || fail "the Windows build"
dll=$win/tbplugindata.dll exe=$win/tbhost.exe

step "export table of tbplugindata.dll"
check_exports() {
  local dump want=(_DllMain@12 _nbEditAction@8 _nbExecAction@8 _nbInitPlugIn@16 _nbMessage@8
    _nbRegisterInterfaceAccess@4 _nbRegisterPlugIn@16 _nbRegisterScriptProcessor@4)
  dump=$($cross-objdump -p "$dll") || return 1
  local module base have
  module=$(awk '/^Name[ \t]/ {print $NF; exit}' <<<"$dump")
  [ "$module" = "tbplugindata.dll" ] || { echo "module name is '$module'"; return 1; }
  base=$(sed -n 's/.*Ordinal Base \([0-9]*\).*/\1/p' <<<"$dump" | head -n 1)
  # "ordinal name" per export; newer objdump prints the biased ordinal itself as +base[n].
  have=$(awk -v base="${base:-1}" '
    /\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
    on && NF == 0 {exit}
    on {
      line = $0
      if (match(line, /\+base\[ *[0-9]+\]/)) {
        ord = substr(line, RSTART, RLENGTH); gsub(/[^0-9]/, "", ord)
      } else {
        match(line, /\[ *[0-9]+\]/); ord = substr(line, RSTART, RLENGTH); gsub(/[^0-9]/, "", ord)
        ord += base
      }
      print ord, $NF
    }' <<<"$dump" | sort -n)
  local expected="" k
  for k in "${!want[@]}"; do expected+="$((k + 1)) ${want[$k]}"$'\n'; done
  if [ "$have"$'\n' != "$expected" ]; then
    echo "exports differ (ordinal name):"
    diff <(printf '%s' "$expected") <(printf '%s\n' "$have")
    return 1
  fi
  echo "module tbplugindata.dll, ordinals 1 to 8: ${want[*]}"
}
check_exports || fail "the export table"

step "imports: nothing beyond Windows itself and msvcrt.dll"
check_imports() {  # check_imports FILE
  local dll_name bad=""
  while read -r dll_name; do
    case "${dll_name,,}" in
      kernel32.dll | user32.dll | gdi32.dll | ole32.dll | oleaut32.dll | advapi32.dll | msvcrt.dll) ;;
      *) bad="$bad $dll_name" ;;
    esac
  done < <($cross-objdump -p "$1" | sed -n 's/^[ \t]*DLL Name: //p')
  [ -z "$bad" ] || { echo "$(basename "$1") needs$bad"; return 1; }
  echo "$(basename "$1"): $($cross-objdump -p "$1" | sed -n 's/^[ \t]*DLL Name: //p' | tr '\n' ' ')"
}
check_imports "$dll" && check_imports "$exe" || fail "the import table"

step "the Linux build to compare with"
if [ ! -f "$linux/build.ninja" ]; then
  cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || fail "configuring the Linux build"
fi
cmake --build "$linux" -j "$jobs" --target tbhost tbplugindata >/dev/null || fail "the Linux build"

step "Wine"
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all WINEARCH=win32
# No desktop integration, no downloads of optional runtimes, no window on a display.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset DISPLAY WAYLAND_DISPLAY
trap 'wineserver -k >/dev/null 2>&1' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout 600 wineboot -i >/dev/null 2>&1 || fail "making the Wine prefix $WINEPREFIX"
fi
echo "$(wine --version) in $WINEPREFIX"

# A run that waits for something under Wine must not stop the whole test command.
wine=(timeout 300 wine)

# run-scenario.sh compares golden files with this, so pictures compare by structure.
comparer=$win/compare-files
printf '#!/usr/bin/env bash\nexec bash %q --compare "$@"\n' "$root/scripts/stage-windows.sh" >"$comparer"
chmod +x "$comparer"

# compare_outputs LINUX_DIR WINDOWS_DIR: the same files, agreeing as --compare says, and the
# same standard output once each run's own folder is named alike. Sets `problem`.
compare_outputs() {
  local lin=$1 wout=$2 f file why
  problem=""
  for f in "$lin"/* "$wout"/*; do
    [ -e "$f" ] || continue
    file=$(basename "$f")
    [ -e "$lin/$file" ] || { problem+=" only the Windows run wrote $file;"; continue; }
    [ -e "$wout/$file" ] || { problem+=" only the Linux run wrote $file;"; continue; }
    [ "$f" = "$lin/$file" ] && [ -f "$f" ] || continue
    why=$("$comparer" "$lin/$file" "$wout/$file") || problem+=" $file: $why;"
  done
  if [ -f "$lin/.stdout" ] &&
    ! diff -q <(sed "s|$lin|OUT|g" "$lin/.stdout") <(sed "s|$wout|OUT|g" "$wout/.stdout") >/dev/null; then
    problem+=" the standard output differs:"$'\n'
    problem+=$(diff <(sed "s|$lin|OUT|g" "$lin/.stdout") <(sed "s|$wout|OUT|g" "$wout/.stdout") | head -n 20)
  fi
}

results=$win/scenarios
rm -rf "$results" && mkdir -p "$results"
ran=() failed=()
# report NAME: counts the pair of runs that compare_outputs has looked at.
report() {
  if [ -n "$problem" ]; then
    echo "FAIL $1:$problem"
    failed+=("$1")
  else
    echo "ok $1"
    ran+=("$1")
  fi
}

step "scenarios under Wine, compared with the Linux build"
for script in tests/scenarios/*.tbs; do
  [ -f "$script" ] || continue
  name=$(basename "$script" .tbs)
  lin=$results/linux/$name wout=$results/windows/$name
  if ! bash tests/scenarios/run-scenario.sh "$linux/tbhost" "$linux/tbplugindata.so" "$script" \
    "$lin" >"$results/$name.linux.log" 2>&1; then
    echo "FAIL $name: the Linux run fails, so there is nothing to compare with"
    sed 's/^/  /' "$results/$name.linux.log" | head -n 20
    failed+=("$name")
    continue
  fi
  if ! TB_SCENARIO_COMPARE=$comparer bash tests/scenarios/run-scenario.sh "$exe" "$dll" \
    "$script" "$wout" "${wine[@]}" >"$results/$name.windows.log" 2>&1; then
    echo "FAIL $name under Wine:"
    sed 's/^/  /' "$results/$name.windows.log" | head -n 40
    failed+=("$name")
    continue
  fi
  compare_outputs "$lin" "$wout"
  report "$name"
done

step "examples under Wine, compared with the Linux build"
for script in examples/*.tbs; do
  [ -f "$script" ] || continue
  name=example.$(basename "$script" .tbs)
  lin=$results/linux/$name wout=$results/windows/$name
  mkdir -p "$lin" "$wout"
  "$linux/tbhost" --plugin "$linux/tbplugindata.so" -D OUT="$lin" -D EXAMPLES="$root/examples" \
    "$script" >"$lin/.stdout" 2>"$lin/.stderr"
  rc_linux=$?
  "${wine[@]}" "$exe" --plugin "$dll" -D OUT="$wout" -D EXAMPLES="$root/examples" "$script" \
    >"$wout/.stdout" 2>"$wout/.stderr"
  rc_windows=$?
  sed -i 's/\r$//' "$wout/.stdout" "$wout/.stderr"
  compare_outputs "$lin" "$wout"
  [ $rc_linux -eq 0 ] || problem+=" the Linux run failed ($(head -c 300 "$lin/.stderr"));"
  [ $rc_windows -eq 0 ] || problem+=" the Windows run failed ($(head -c 300 "$wout/.stderr"));"
  report "$name"
done

echo "ran under Wine and matched the Linux build (${#ran[@]}): ${ran[*]:-none}"
[ ${#failed[@]} -eq 0 ] || fail "${#failed[@]} run(s): ${failed[*]}"
echo "the Windows stage took $((SECONDS - started)) s"
