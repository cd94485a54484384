#!/usr/bin/env bash
# The Debian package as cpack makes it: its dependencies are the packages of
# the libraries the programs link, the files are where Debian wants them and
# stripped, the postinst makes the group only when it is missing and survives
# a machine without udev, the programs are hardened as Debian builds them, and
# lintian finds no error and no hardening tag, not even among the info,
# pedantic and experimental ones (where this lintian files them).
set -euo pipefail
build=$1 source=$2 cpack=$3

for tool in dpkg-deb dpkg-shlibdeps dpkg-query lintian hardening-check file ldd readelf; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed; scripts/setup-deps installs it"
        exit 77
    fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 \
    || fail "cpack failed: $(cat "$scratch/cpack.log")"
debs=("$scratch"/out/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "cpack made no single package: ${debs[*]}"
deb=${debs[0]}

dpkg-deb -x "$deb" "$scratch/root"
programs=("$scratch"/root/usr/bin/*)
[[ -x $scratch/root/usr/bin/tarnovelix-qc && -x $scratch/root/usr/bin/tarnovelix-qc-sim ]] \
    || fail "the package lacks the programs: ${programs[*]}"

depends=", $(dpkg-deb -f "$deb" Depends),"
for program in "${programs[@]}"; do
    for library in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        path=$(ldd "$program" | awk -v lib="$library" '$1 == lib { print $3 }')
        owner=$(dpkg-query -S "$path" 2>/dev/null || dpkg-query -S "$(realpath "$path")") \
            || fail "no package owns $path"
        package=${owner%%:*}
        [[ $depends == *", $package "* || $depends == *", $package,"* ]] \
            || fail "Depends lacks $package, which has $library of $(basename "$program"): $depends"
    done
done

# The station records need the SQLite and PostgreSQL client libraries, never a
# server; serve's module, which no program links, libmicrohttpd.
for package in libsqlite3-0 libpq5 libmicrohttpd12; do
    [[ $depends == *", $package "* || $depends == *", $package,"* ]] || fail "Depends lacks $package: $depends"
done
[[ $depends != *", postgresql"* ]] || fail "Depends names a PostgreSQL server: $depends"

cmp "$source/packaging/udev/60-tarnovelix.rules" "$scratch/root/usr/lib/udev/rules.d/60-tarnovelix.rules" \
    || fail "the udev rule is not at /usr/lib/udev/rules.d/60-tarnovelix.rules"
for file in usr/share/doc/tarnovelix-qc/copyright usr/share/man/man1/tarnovelix-qc.1.gz \
            usr/share/man/man1/tarnovelix-qc-sim.1.gz; do
    [[ -f $scratch/root/$file ]] || fail "the package lacks /$file"
done
for program in "${programs[@]}"; do
    description=$(file -b "$program")
    [[ $description == *", stripped"* ]] || fail "$(basename "$program") is not stripped: $description"
done

hardening=("Position Independent Executable" "Stack protected" "Fortify Source functions"
           "Read-only relocations" "Immediate binding")
for program in "${programs[@]}"; do
    report=$(hardening-check "$program" || true)
    for feature in "${hardening[@]}"; do
        grep -q "^ $feature: yes" <<<"$report" \
            || fail "$(basename "$program") lacks $feature: $(grep -F "$feature" <<<"$report")"
    done
done

dpkg-deb -e "$deb" "$scratch/control"
postinst=$scratch/control/postinst
[[ -x $postinst ]] || fail "the package has no executable postinst"
# The postinst on stand-ins of the commands it calls: only they are on PATH.
fake_bin=$scratch/fake-bin
mkdir "$fake_bin"
stand_in() {
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit %s\n' "$1" "$scratch/calls" "$2" >"$fake_bin/$1"
    chmod +x "$fake_bin/$1"
}
run_postinst() {
    rm -f "$scratch/calls"
    PATH=$fake_bin /bin/sh "$postinst" configure || fail "postinst failed: $1"
}
stand_in getent 2
stand_in groupadd 0
run_postinst "group missing, no udevadm"
grep -qx "groupadd --system tarnovelix" "$scratch/calls" \
    || fail "postinst did not add the system group tarnovelix: $(cat "$scratch/calls")"
stand_in getent 0
stand_in udevadm 1
run_postinst "group present, udevadm failing"
! grep -q groupadd "$scratch/calls" || fail "postinst added the group tarnovelix that was there"
grep -q "udevadm trigger" "$scratch/calls" || fail "postinst did not apply the udev rule"

status=0
lintian --display-info --pedantic --display-experimental --fail-on error "$deb" >"$scratch/lintian.log" 2>&1 || status=$?
cat "$scratch/lintian.log"
[[ $status == 0 ]] || fail "lintian finds errors in $(basename "$deb")"
! grep -q ": hardening-" "$scratch/lintian.log" || fail "lintian finds the programs not hardened"
echo "$(basename "$deb") checked"
