#!/usr/bin/env bash
# The package is reproducible: two fresh build trees of this checkout, built
# without SOURCE_DATE_EPOCH under different umasks, give byte-identical
# packages, dated by the last commit. cpack under another umask changes only
# the modes of the package's own three members (make package runs it under
# 022), never what they hold. Only what the package holds is built.
set -euo pipefail
source=$1 cpack=$2 jobs=${3:-4}

for tool in git dpkg-deb ninja; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed; scripts/setup-deps installs it"
        exit 77
    fi
done
if ! last_commit=$(git -C "$source" log -1 --format=%ct 2>/dev/null); then
    echo "SKIP: $source is not a git checkout, so the package has no date of its own"
    exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset SOURCE_DATE_EPOCH

# Configures and builds in tree $1 under umask $2.
build() {
    (umask "$2"
     cmake -S "$source" -B "$scratch/$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
         -DBUILD_TESTING=OFF -DTARNOVELIX_BENCHMARKS=OFF &&
     cmake --build "$scratch/$1" -j "$jobs") >"$scratch/$1.log" 2>&1 \
        || fail "building in $scratch/$1 failed: $(tail -n 30 "$scratch/$1.log")"
}
# Packs tree $1 under umask $2 into $scratch/$3; sets deb.
pack() {
    (umask "$2" && cd "$scratch/$1" && "$cpack" -G DEB -B "$scratch/$3") >"$scratch/$3.log" 2>&1 \
        || fail "cpack in $scratch/$1 failed: $(tail -n 30 "$scratch/$3.log")"
    local debs=("$scratch/$3"/*.deb)
    [[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "cpack made no single package: ${debs[*]}"
    deb=${debs[0]}
}
listing() {
    ar tv "$1"
    dpkg-deb -c "$1"
}

build one 022
pack one 022 first
first=$deb
build two 077
pack two 022 second
second=$deb
cmp -s "$first" "$second" \
    || fail "two builds of the same commit differ: $(diff <(listing "$first") <(listing "$second"))"

pack two 077 strict
for member in debian-binary control.tar.gz data.tar.gz; do
    cmp -s <(ar p "$first" "$member") <(ar p "$deb" "$member") \
        || fail "cpack under umask 077 changes $member: $(diff <(listing "$first") <(listing "$deb"))"
done

expected=$(date -u -d "@$last_commit" '+%Y-%m-%d %H:%M')
dates=$(TZ=UTC dpkg-deb -c "$first" | awk '{ print $4 " " $5 }' | sort -u)
[[ $dates == "$expected" ]] || fail "files are not dated by the last commit ($expected): $dates"
echo "$(basename "$first") built twice, the same $(stat -c %s "$first") bytes, dated $expected"
