#!/usr/bin/env bash
# The Debian package of this machine's build, installed into a throwaway root (never into /):
# files and modes, the maintainer scripts' first install, an upgrade that keeps what the user
# changed, removal, and the service unit as systemd-analyze judges it.
#   tests/package/test_package.sh SOURCE_DIR BIN_DIR
set -uo pipefail

src=$1
bin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
check() { # description, command...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

deb=$("$src/tools/make-deb.sh" amd64 "$bin" "$work/out") || { echo "FAIL: no package"; exit 1; }
echo "package: $(basename "$deb")"

# ---- what the package holds
info=$(dpkg-deb --field "$deb" Package Architecture Depends)
check "package name and architecture" grep -q '^Package: zel-camera' <<<"$info"
grep -q '^Architecture: amd64' <<<"$info" || fail "architecture amd64: $info"
grep -q 'libc6 (>= 2\.[0-9]*)' <<<"$info" || fail "libc6 version from the programs: $info"
grep -q 'sudo' <<<"$info" || fail "the launcher runs everything through sudo: $info"

# A root with the files a Debian base system has, for the maintainer scripts to work on.
mkdir -p "$root/etc" "$root/var/www/html"
printf 'root:x:0:0:root:/root:/bin/bash\nwww-data:x:33:33:www-data:/var/www:/usr/sbin/nologin\n' \
  >"$root/etc/passwd"
printf 'root:x:0:\nwww-data:x:33:\n' >"$root/etc/group"
printf 'root:*::0:99999:7:::\nwww-data:*:19000:0:99999:7:::\n' >"$root/etc/shadow"
printf 'root:*::\nwww-data:*::\n' >"$root/etc/gshadow"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"

for p in zelmain zelstart zelhalt logroll; do
  f=$root/home/mirovane/$p
  check "$p installed, executable" test -x "$f"
  [ "$(stat -c %U "$f")" = root ] || [ "$(id -u)" != 0 ] || fail "$p owned by root"
done
readelf -h "$root/home/mirovane/zelmain" | grep -q 'Machine:.*X86-64' || fail "zelmain built for amd64"
readelf -S "$root/home/mirovane/zelmain" | grep -q '\.debug_info' && fail "zelmain stripped"
check "service unit" test -f "$root/lib/systemd/system/zelstart.service"
sudoers=$root/etc/sudoers.d/zel-camera
[ "$(stat -c %a "$sudoers")" = 440 ] || fail "sudoers drop-in mode 0440: $(stat -c %a "$sudoers")"
check "sudoers drop-in is a conffile" grep -qx /etc/sudoers.d/zel-camera "$work/control/conffiles"
# A drop-in sudo cannot parse would break sudo on the camera.
if command -v visudo >/dev/null; then
  check "visudo accepts the drop-in" visudo -c -q -f "$sudoers"
else
  echo "visudo not available: sudoers drop-in not checked"
fi
check "preview folder" test -d "$root/var/www/html/image"
for f in indices.txt bandinfo.txt bayer.cpf qvtron qvtron.bk PALETTES/ndvigreen.pal; do
  check "default $f" test -f "$root/usr/share/zel-camera/defaults/$f"
done
check "user guide" test -s "$root/usr/share/doc/zel-camera/USER-GUIDE.md"
if compgen -G "$src/web/public/*.php" >/dev/null; then
  check "web pages" test -f "$root/var/www/zelcam/public/index.php"
  check "Apache site" test -f "$root/etc/apache2/sites-available/zelcam.conf"
  check "site is a conffile" grep -qx /etc/apache2/sites-available/zelcam.conf "$work/control/conffiles"
else
  check "no web pages yet, no site" test ! -e "$root/etc/apache2/sites-available/zelcam.conf"
fi
# Settings and control files the camera keeps are never in the package, so no upgrade replaces them.
dpkg-deb -c "$deb" | grep -E '/home/mirovane/(settings\.txt|indices\.txt|bandinfo\.txt|bayer\.cpf|qvtron|PALETTES|RORERE)' &&
  fail "user files shipped"

# ---- first install
mkdir -p "$root/etc/apache2/sites-available" "$root/etc/apache2/sites-enabled"
ln -s ../sites-available/000-default.conf "$root/etc/apache2/sites-enabled/000-default.conf"
run_script() { # script, arguments...
  local s=$1
  shift
  DPKG_ROOT=$root DPKG_MAINTSCRIPT_PACKAGE=zel-camera "$work/control/$s" "$@"
}
check "postinst configure (first install)" run_script postinst configure ""
[ "$(stat -c %a "$root/home/mirovane")" = 755 ] || fail "home folder not writable by the user"
[ "$(id -u)" != 0 ] || [ "$(stat -c %u "$root/home/mirovane")" = 0 ] || fail "home folder root's"
check "user mirovane" grep -q '^mirovane:x:[0-9]*:[0-9]*::/home/mirovane:/bin/bash$' "$root/etc/passwd"
for d in RORERE QVTRDISK PALETTES; do check "folder $d" test -d "$root/home/mirovane/$d"; done
for f in indices.txt bandinfo.txt bayer.cpf qvtron; do
  check "home copy $f" cmp -s "$root/usr/share/zel-camera/defaults/$f" "$root/home/mirovane/$f"
done
[ "$(stat -c %g:%a "$root/var/www/html/image")" = 33:2775 ] ||
  fail "preview folder writable by www-data: $(stat -c %g:%a "$root/var/www/html/image")"
check "enabled at boot" test -L "$root/etc/systemd/system/getty.target.wants/zelstart.service"
if [ -f "$root/etc/apache2/sites-available/zelcam.conf" ]; then
  check "site enabled" test -L "$root/etc/apache2/sites-enabled/zelcam.conf"
  check "default site off" test ! -e "$root/etc/apache2/sites-enabled/000-default.conf"
fi

# ---- the user's changes, then an upgrade: unpack again and configure from the old version
printf 'NDVI,720-10,900-20,*,*,mine.pal\n' >"$root/home/mirovane/indices.txt"
printf '284     1\n500\n' >"$root/home/mirovane/settings.txt"
printf '0 * * * * true\n' >"$root/home/mirovane/qvtron"
rm "$root/home/mirovane/bayer.cpf"
rm "$root/etc/systemd/system/getty.target.wants/zelstart.service" # the user disabled it
dpkg-deb -x "$deb" "$root"
check "postinst configure (upgrade)" run_script postinst configure 1.0.1
check "edited recipes kept" grep -q mine.pal "$root/home/mirovane/indices.txt"
check "settings kept" grep -q '^284     1$' "$root/home/mirovane/settings.txt"
check "schedule kept" grep -q true "$root/home/mirovane/qvtron"
check "a missing control file comes back" test -f "$root/home/mirovane/bayer.cpf"
check "the user's choice to disable stays" test ! -e "$root/etc/systemd/system/getty.target.wants/zelstart.service"
check "postinst a second time" run_script postinst configure 1.0.1
[ "$(grep -c '^mirovane:' "$root/etc/passwd")" = 1 ] || fail "one user mirovane"

# ---- removal keeps the data
run_script postinst configure "" >/dev/null # enabled again, to see removal disable it
check "prerm remove" run_script prerm remove
check "postrm remove" run_script postrm remove
check "no longer started" test ! -e "$root/etc/systemd/system/getty.target.wants/zelstart.service"
check "settings stay after removal" test -f "$root/home/mirovane/settings.txt"
check "postrm purge" run_script postrm purge
check "recipes stay after purge" test -f "$root/home/mirovane/indices.txt"

# ---- the unit as systemd reads it
unit=$root/lib/systemd/system/zelstart.service
if command -v systemd-analyze >/dev/null; then
  # The templates and targets the unit names come from this machine's systemd.
  mkdir -p "$work/verify/lib/systemd/system"
  cp -a /lib/systemd/system/. "$work/verify/lib/systemd/system/"
  cp "$unit" "$work/verify/lib/systemd/system/"
  mkdir -p "$work/verify/home/mirovane"
  cp -a "$root/home/mirovane/zelstart" "$work/verify/home/mirovane/"
  # Warnings (an unknown key, a unit that cannot be found) count as failures too.
  if out=$(systemd-analyze verify --root="$work/verify" zelstart.service 2>&1) && [ -z "$out" ]; then
    echo "ok: systemd-analyze verify"
  else
    fail "systemd-analyze verify: $out"
  fi
else
  echo "systemd-analyze not available: unit not verified"
fi
grep -q '^ExecStart=/home/mirovane/zelstart$' "$unit" || fail "unit starts the launcher"
grep -q '^StandardInput=tty$' "$unit" || fail "launcher on the console"

[ "$failures" = 0 ]
