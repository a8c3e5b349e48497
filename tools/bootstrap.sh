#!/usr/bin/env bash
# Installs everything the build needs, and with --tests what the tests need too. Safe to run again:
# it does nothing when all is already in place. Run as root on a fresh Debian machine.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix="$root/.deps/python3.14"

debs=(g++ cmake ninja-build libgtest-dev libgmock-dev unzip libxml2-utils
      zlib1g-dev libbz2-dev liblzma-dev libexpat1-dev libssl-dev
      clang libclang-rt-14-dev python3-docx
      gettext python3-polib translate-toolkit file python3-magic
      zip time)  # the benchmarks' yardstick (zip) and the worker's peak memory (/usr/bin/time)

# Only the tests need LibreOffice (a real writer and reader of packages), pdftotext (to read what
# it lays out) and ICU's MessageFormat for the system python3 (to read ICU messages as ICU does):
# `bootstrap.sh --tests`.
test_debs=(libreoffice-writer-nogui libreoffice-impress-nogui libreoffice-calc-nogui poppler-utils
           python3-icu)
if [ "${1:-}" = "--tests" ]; then debs+=("${test_debs[@]}"); fi

missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ -x "$prefix/python3.14" ] && [ -f "$prefix/.complete" ]; then
  exit 0
fi

uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
[ -n "$uri" ] || { echo "bootstrap: no URIs field in debian.sources" >&2; exit 1; }

apt_dir="$root/.deps/apt"
rm -rf "$prefix" "$apt_dir"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs" "$prefix"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri unstable main" >"$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=-"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Get::List-Cleanup=0")
apt-get "${apt_opts[@]}" update -qq

pkgs=(libc6 libexpat1 zlib1g libffi8 libssl3t64 libzstd1 liblzma5 libbz2-1.0 libmpdec4 libuuid1
      python3.14-minimal libpython3.14-minimal libpython3.14-stdlib libpython3.14 libpython3.14-dev
      python3.14-dev python3.14 python3-pytest python3-pluggy python3-iniconfig python3-packaging
      python3-pygments)
(cd "$apt_dir/debs" && apt-get "${apt_opts[@]}" download "${pkgs[@]}" >/dev/null)
for d in "$apt_dir"/debs/*.deb; do
  dpkg-deb -x "$d" "$prefix"
done

cat >"$prefix/python3.14" <<WRAP
#!/bin/sh
exec "$prefix/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2" --library-path "$prefix/usr/lib/x86_64-linux-gnu" "$prefix/usr/bin/python3.14" "\$@"
WRAP
chmod +x "$prefix/python3.14"
# Debian's pytest lives in dist-packages for the system python; make it visible to ours.
site="$prefix/usr/lib/python3.14/site-packages"
mkdir -p "$site"
echo "$prefix/usr/lib/python3/dist-packages" >"$site/debian-dist.pth"
"$prefix/python3.14" -c 'import pytest, sys; assert sys.version_info[:2] == (3, 14)'
touch "$prefix/.complete"
