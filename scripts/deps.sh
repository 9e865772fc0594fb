# Shared by the project's commands: which Debian packages each stage needs, and installing
# the missing ones (as root) or saying what to install (otherwise).
# shellcheck shell=bash

TB_PKGS_BUILD="cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
libjpeg62-turbo-dev libgif-dev libstb-dev"
TB_PKGS_SANITIZE="clang libclang-rt-14-dev"
TB_PKGS_LOCALE="locales"
TB_PKGS_FORMAT="clang-format"
TB_PKGS_TIDY="clang clang-tidy"
TB_PKGS_INTEROP="python3 python3-xlrd python3-markdown chromium libreoffice-calc-nogui gnumeric"
TB_PKGS_RELEASE="g++-mingw-w64-i686 binutils-mingw-w64-i686 python3 python3-markdown"
TB_PKGS_WINDOWS="$TB_PKGS_RELEASE wine wine32:i386 python3-pefile googletest"
TB_PKGS_SCREENSHOTS="$TB_PKGS_BUILD python3 libreoffice-calc-nogui gnumeric poppler-utils chromium"
# The tools the benchmarks compare with (scripts/bench).
TB_PKGS_BENCH="libxlsxwriter-dev libvips-tools imagemagick"

tb_missing() {
  local p out=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || out="$out $p"
  done
  echo "$out"
}

tb_apt_updated=0
# tb_install PACKAGES...: installs what is missing; returns 1 when something is still missing.
tb_install() {
  local missing
  missing=$(tb_missing "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages:$missing"
    echo "  install them with: sudo apt-get install$missing"
    return 1
  fi
  case "$missing" in *:i386*)
    dpkg --print-foreign-architectures | grep -qx i386 || { dpkg --add-architecture i386; tb_apt_updated=0; } ;;
  esac
  local log
  log=$(mktemp)
  echo "installing:$missing"
  if [ "$tb_apt_updated" -eq 0 ]; then
    apt-get update -qq >"$log" 2>&1 || { tail -n 20 "$log"; rm -f "$log"; return 1; }
    tb_apt_updated=1
  fi
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >"$log" 2>&1 ||
    { tail -n 20 "$log"; rm -f "$log"; return 1; }
  rm -f "$log"
  [ -z "$(tb_missing "$@")" ]
}

# tb_python MODULE...: the first python3 that imports them all. The Debian packages install
# into the system's Python, which need not be first on PATH.
tb_python() {
  local p m
  for p in python3 /usr/bin/python3; do
    command -v "$p" >/dev/null 2>&1 || continue
    for m in "$@"; do "$p" -c "import $m" 2>/dev/null || continue 2; done
    echo "$p"
    return 0
  done
  return 1
}

# A locale whose decimal separator is a comma, for the locale tests.
tb_comma_locale() {
  locale -a 2>/dev/null | grep -qi '^de_DE.utf-\?8$' && return 0
  [ "$(id -u)" -eq 0 ] || { echo "no de_DE.UTF-8 locale: generate it with locale-gen"; return 1; }
  tb_install $TB_PKGS_LOCALE || return 1
  sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >>/etc/locale.gen
  locale-gen >/dev/null 2>&1
}
