#!/usr/bin/env bash
# The Windows stage of the test command: stage-windows.sh ROOT
# Builds the release (scripts/release) into ROOT/build/windows and runs that build's tests
# (tests/CMakeLists.txt) under Wine in fresh prefixes: the export, import, version and hardening
# checks, the unit tests, every scenario with tbhost.exe, and every example from the unpacked archive, each run also
# compared with the Linux build's run of the same script (tests/windows/compare.py). The Linux runs are those of the Linux build's
# own ctest; they are made here only when they are missing or older than that build.
# Exit status 77 (SKIPPED) when the cross tools or Wine are missing.
set -u
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root" || exit 1
started=$SECONDS
jobs=$(nproc 2>/dev/null || echo 2)
cross=i686-w64-mingw32

# shellcheck source=scripts/deps.sh
. scripts/deps.sh
# shellcheck disable=SC2086
tb_install $TB_PKGS_WINDOWS >/dev/null 2>&1
missing=""
for tool in $cross-g++ $cross-windres wine wineserver cmake ninja; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
tb_python pefile >/dev/null || missing="$missing python3-pefile"
tb_python markdown >/dev/null || missing="$missing python3-markdown"
if [ -n "$missing" ]; then
  echo "SKIPPED: missing$missing (Debian: $TB_PKGS_WINDOWS)"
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

step "the release: the Release DLL and tbhost.exe, packed"
# One cross build serves both: the tests run on the archive that users get.
TABULON_WERROR=ON bash scripts/release "$win" -DTABULON_LINUX_BUILD="$linux" ||
  fail "the release build"
cmake --build "$win" -j "$jobs" >/dev/null || fail "the Windows build's test programs"
bash scripts/cross-bench-driver "$win" || fail "the benchmark's driver"
# Without GoogleTest's sources the build leaves the unit tests out; this stage does not.
(cd "$win" && ctest -N) | grep -q 'windows\.unit_tests$' ||
  fail "no unit tests in the Windows build (Debian: googletest)"

step "the Linux runs to compare with"
# current: every script has a run newer than the script and the Linux programs that ran it.
linux_runs_current() {
  local script name run
  for script in tests/scenarios/*.tbs examples/*.tbs; do
    name=$(basename "$script" .tbs)
    case "$script" in examples/*) name=example.$name ;; esac
    run=$linux/tests/scenario-out/$name/.stdout
    [ "$run" -nt "$script" ] && [ "$run" -nt "$linux/tbhost" ] &&
      [ "$run" -nt "$linux/tbplugindata.so" ] || return 1
  done
}
if [ ! -f "$linux/build.ninja" ]; then
  cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ||
    fail "configuring the Linux build"
fi
cmake --build "$linux" -j "$jobs" --target tbhost tbplugindata >/dev/null || fail "the Linux build"
if linux_runs_current; then
  echo "those of the Linux build's tests"
else
  (cd "$linux" && ctest -j "$jobs" -R '^(scenario|example)\.' --output-on-failure >/dev/null) ||
    fail "the Linux runs, which the Windows runs are compared with"
  echo "made now: the Linux build's runs were missing or older than the build"
fi

step "the Windows build's tests under Wine"
(cd "$win" && ctest -j "$jobs" --output-on-failure --timeout 600) || fail "the tests under Wine"
echo "the Windows stage took $((SECONDS - started)) s"
