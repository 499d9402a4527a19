#!/usr/bin/env bash
# Packs the camera programs built for one architecture into a Debian package:
#   tools/make-deb.sh ARCH BIN_DIR OUT_DIR [HOST_BIN_DIR]
# ARCH is amd64, armhf or arm64; BIN_DIR holds zelmain, zelstart and zelhalt built for it;
# HOST_BIN_DIR (default BIN_DIR) holds this machine's zelsim, which writes the default control
# files. The web pages in web/ and their Apache site go in when web/ has pages.
set -euo pipefail

arch=$1
bin=$(cd "$2" && pwd)
out=$3
host_bin=$(cd "${4:-$2}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
name=zel-camera

case "$arch" in
  amd64) strip=strip ;;
  armhf) strip=arm-linux-gnueabihf-strip ;;
  arm64) strip=aarch64-linux-gnu-strip ;;
  *) echo "make-deb: unknown architecture $arch" >&2; exit 2 ;;
esac

# The program's own version, and the number of commits for a version that grows with each build.
sw=$(sed -n 's/^const float SoftwareVersion = \([0-9.]*\)f;/\1/p' "$src/zelmain/src/zelmain.cpp")
count=$(git -C "$src" rev-list --count HEAD 2>/dev/null || echo 0)
version="$sw.$count"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg=$stage/pkg
mkdir -p "$pkg/DEBIAN" "$pkg/home/mirovane" "$pkg/lib/systemd/system" "$pkg/var/www/html/image" \
  "$pkg/usr/share/$name/defaults" "$pkg/usr/share/doc/$name"

# The programs where the launcher and the service expect them.
for p in zelmain zelstart zelhalt; do
  install -m 0755 "$bin/$p" "$pkg/home/mirovane/$p"
  "$strip" --strip-unneeded "$pkg/home/mirovane/$p"
done
install -m 0755 "$src/packaging/logroll" "$pkg/home/mirovane/logroll"
install -m 0644 "$src/packaging/zelstart.service" "$pkg/lib/systemd/system/zelstart.service"
mkdir -p "$pkg/etc/sudoers.d"
install -m 0440 "$src/packaging/sudoers" "$pkg/etc/sudoers.d/zel-camera"
echo /etc/sudoers.d/zel-camera >"$pkg/DEBIAN/conffiles"

# Default control files (the ones a new sandbox gets), copied to the home folder by postinst
# only where the user has none.
"$host_bin/zelsim" setup "$stage/sandbox" --no-disk >/dev/null
for f in indices.txt bandinfo.txt bayer.cpf qvtron qvtron.bk; do
  install -m 0644 "$stage/sandbox/home/mirovane/$f" "$pkg/usr/share/$name/defaults/$f"
done
cp -R "$stage/sandbox/home/mirovane/PALETTES" "$pkg/usr/share/$name/defaults/PALETTES"

install -m 0644 "$src/docs/USER-GUIDE.md" "$pkg/usr/share/doc/$name/USER-GUIDE.md"

# The web pages and their site, when they exist.
recommends="imagemagick, cpufrequtils, cron"
if compgen -G "$src/web/public/*.php" >/dev/null; then
  mkdir -p "$pkg/var/www/zelcam" "$pkg/etc/apache2/sites-available"
  for part in "$src"/web/*; do
    case "$(basename "$part")" in apache | tests | test) continue ;; esac
    cp -R "$part" "$pkg/var/www/zelcam/"
  done
  install -m 0644 "$src"/web/apache/zelcam.conf "$pkg/etc/apache2/sites-available/zelcam.conf"
  echo /etc/apache2/sites-available/zelcam.conf >>"$pkg/DEBIAN/conffiles"
  recommends="$recommends, apache2, libapache2-mod-php"
fi

# Library versions from the symbol versions the programs need (none for the Pi's static ones).
depends() {
  local glibc glibcxx d=""
  glibc=$(readelf -W --version-info "$@" | grep -o 'Name: GLIBC_[0-9.]*' | sed 's/.*GLIBC_//' |
    sort -t. -k1,1n -k2,2n | tail -1 || true)
  glibcxx=$(readelf -W --version-info "$@" | grep -o 'Name: GLIBCXX_3\.4\.[0-9]*' |
    sed 's/.*3\.4\.//' | sort -n | tail -1 || true)
  [ -z "$glibc" ] || d="libc6 (>= $glibc), "
  # GLIBCXX_3.4.N came with GCC N-18 from 3.4.28 (GCC 10) on.
  if [ -n "$glibcxx" ]; then
    if [ "$glibcxx" -ge 28 ]; then d="${d}libstdc++6 (>= $((glibcxx - 18))), "; else d="${d}libstdc++6, "; fi
    d="${d}libgcc-s1, "
  fi
  echo "$d"
}
deps="$(depends "$pkg"/home/mirovane/zel*)sudo, util-linux, e2fsprogs, psmisc, coreutils, grep"

size=$(du -sk "$pkg" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@DEPENDS@/$deps/" \
  -e "s/@RECOMMENDS@/$recommends/" -e "s/@SIZE@/$size/" "$src/packaging/control.in" >"$pkg/DEBIAN/control"
install -m 0755 "$src/packaging/postinst" "$src/packaging/prerm" "$src/packaging/postrm" "$pkg/DEBIAN/"

mkdir -p "$out"
deb="$out/${name}_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
echo "$deb"
