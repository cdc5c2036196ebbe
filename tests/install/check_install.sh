#!/usr/bin/env bash
# Installs the built program into a scratch root and checks it as a packaged
# desktop program: the files in their places, the desktop entry and the
# AppStream metadata valid, the Debian package's contents and dependencies,
# its program hardened as Debian builds it, lintian's checks passed, and
# (with a display) the program started from its menu entry, keeping its
# settings in the user's configuration folder although it could write beside
# itself: installed by the package, and by cmake --install into a prefix of
# the user's own (as ~/.local).
#   check_install.sh BUILD_DIR VERSION HARDENED (1 where the build is hardened)
set -euo pipefail
build=$1
version=$2
hardened=$3
id=org.jotterbloom.JotterBloom
stage=$(mktemp -d)
pid=
cleanup() {
    [[ -n $pid ]] && kill "$pid" 2>/dev/null
    rm -rf "$stage"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

expected=(usr/bin/jotterbloom
          "usr/share/applications/$id.desktop"
          "usr/share/metainfo/$id.metainfo.xml"
          "usr/share/icons/hicolor/scalable/apps/$id.svg"
          usr/share/man/man1/jotterbloom.1.gz
          usr/share/doc/jotterbloom/copyright
          usr/share/doc/jotterbloom/changelog.gz)
for size in 16 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done

# cmake --install into a prefix.
DESTDIR="$stage/install" cmake --install "$build" --prefix /usr >/dev/null
for f in "${expected[@]}"; do
    [[ -f "$stage/install/$f" ]] || fail "cmake --install did not install $f"
done
desktop-file-validate "$stage/install/usr/share/applications/$id.desktop" ||
    fail "the desktop entry does not validate"
appstreamcli validate --no-net "$stage/install/usr/share/metainfo/$id.metainfo.xml" ||
    fail "the AppStream metadata does not validate"
grep -qx "Icon=$id" "$stage/install/usr/share/applications/$id.desktop" || fail "Icon= names no icon"
grep -q "<release version=\"$version\"" "$stage/install/usr/share/metainfo/$id.metainfo.xml" ||
    fail "the AppStream release is not $version"
# One main category, or category menus list the program twice.
categories=$(sed -n 's/^Categories=//p' "$stage/install/usr/share/applications/$id.desktop")
main=0
for c in ${categories//;/ }; do
    case $c in
    AudioVideo | Audio | Video | Development | Education | Game | Graphics | Network | Office | \
        Science | Settings | System | Utility) main=$((main + 1)) ;;
    esac
done
[[ $main == 1 ]] || fail "the desktop entry has $main main categories: $categories"
# No address that leads nowhere (example.org and its kind never exist).
placeholders=$(grep -rlE '[a-z0-9.]example\.(org|com|net)|@example\.' "$stage/install/usr/share" || true)
[[ -z $placeholders ]] || fail "placeholder addresses in $placeholders"

# The manual page: every option the program lists, and its files.
page=$(gzip -dc "$stage/install/usr/share/man/man1/jotterbloom.1.gz" | sed 's/\\-/-/g')
options=$(env -u DISPLAY "$build/jotterbloom" --help-all | grep -oE -- '^ +(-[a-z], )?--[a-z-]+' |
    grep -oE -- '--[a-z-]+')
[[ -n $options ]] || fail "--help-all lists no options"
for option in $options; do
    grep -q -- "$option" <<<"$page" || fail "the manual page lacks $option"
done
for file in JotterBloom.txt .config/jotterbloom/jotterbloom.ini .local/state/jotterbloom; do
    grep -qF -- "$file" <<<"$page" || fail "the manual page does not name $file"
done
if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man -l --warnings "$stage/install/usr/share/man/man1/jotterbloom.1.gz" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "the manual page does not render cleanly: $warnings"
fi

# The Debian package.
(cd "$build" && cpack -G DEB -B "$stage/pkg" >/dev/null) || fail "cpack -G DEB failed"
deb=$(ls "$stage"/pkg/jotterbloom_*.deb)
[[ $(basename "$deb") == "jotterbloom_${version}_$(dpkg --print-architecture).deb" ]] ||
    fail "unexpected package name $(basename "$deb")"
listing=$(dpkg-deb -c "$deb")
for f in "${expected[@]}"; do
    grep -q " \./$f\$" <<<"$listing" || fail "the package lacks $f"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libenchant-2-2; do
    [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
[[ $depends != *libqt6svg* && $depends != *libqt6test* ]] || fail "Depends holds build-only libraries: $depends"
# The X11 and other platform plugins are a package of their own, which an
# install without recommended packages would leave out: the program could
# not start.
[[ $depends == *qt6-qpa-plugins* ]] || fail "Depends lacks qt6-qpa-plugins: $depends"
recommends=$(dpkg-deb -f "$deb" Recommends)
for p in qt6-wayland xdg-utils "hunspell-en-us | hunspell-dictionary"; do
    [[ $recommends == *"$p"* ]] || fail "Recommends lacks $p: $recommends"
done
homepage=$(dpkg-deb -f "$deb" Homepage)
[[ $homepage != *example.* ]] || fail "the package's Homepage leads nowhere: $homepage"
for field in Maintainer Section Description; do
    [[ -n $(dpkg-deb -f "$deb" "$field") ]] || fail "the package has no $field"
done
if command -v apt-get >/dev/null; then
    apt-get install --simulate -q "$deb" >"$stage/apt.log" 2>&1 ||
        fail "the package would not install: $(tail -n 5 "$stage/apt.log")"
fi

# The packaged program itself, unpacked: stripped of its symbols and debug
# information.
dpkg-deb -x "$deb" "$stage/root"
sections=$(readelf -S --wide "$stage/root/usr/bin/jotterbloom")
[[ $sections != *.symtab* && $sections != *.debug_* ]] || fail "the packaged program is not stripped"
[[ $(env -u DISPLAY "$stage/root/usr/bin/jotterbloom" --version) == "jotterbloom $version" ]] ||
    fail "--version does not print the version without a display"
# The hardening Debian gives every package, in an optimised build: every
# check of hardening-check "yes" but two it cannot make of this program,
# those made on the program the package was made from.
if [[ $hardened == 1 ]]; then
    skip=()
    # Checked string and memory functions show as calls to __memcpy_chk and
    # kin, but a call whose size is safe at compile time, or cannot be known
    # at all, stays a plain one: all of this program's are. Its debug
    # information shows the calls going through glibc's fortified versions.
    skip+=(--nofortify)
    readelf --debug-dump=line "$build/jotterbloom" | grep 'string_fortified\.h' >/dev/null ||
        fail "the program's string and memory functions are not the fortified ones"
    # The linker marks a program as protected against control-flow attacks
    # only when every part of it is: where the C library's start files are
    # not (as Debian 12's), no program is.
    startfile=$(${CXX:-c++} -print-file-name=Scrt1.o)
    readelf -n "$startfile" | grep 'x86 feature: IBT, SHSTK' >/dev/null || skip+=(--nocfprotection)
    # GCC's record of each compile unit's switches: every part of the program
    # compiled with each protection (control-flow protection is x86's; stack
    # clash protection shows in the program itself only in a function with a
    # frame large enough to need probes, "unknown" otherwise). Clang keeps
    # no such record.
    producers=$(readelf --debug-dump=info --dwarf-depth=1 "$build/jotterbloom" |
        grep 'DW_AT_producer' || true)
    [[ -n $producers ]] || fail "the program has no debug information to tell how it was compiled"
    gcc_units=$(grep 'GNU C' <<<"$producers" || true)
    flags=(-fstack-protector-strong -fstack-clash-protection)
    [[ $(uname -m) == x86_64 ]] && flags+=(-fcf-protection)
    for flag in "${flags[@]}"; do
        unprotected=$(grep -v -e " $flag" <<<"$gcc_units" || true)
        [[ -z $unprotected ]] || fail "$(wc -l <<<"$unprotected") parts of the program are compiled" \
            "without $flag, as $(head -n 1 <<<"$unprotected" | sed 's/.*: //')"
    done
    if ! hardening=$(hardening-check "${skip[@]}" "$stage/root/usr/bin/jotterbloom" 2>&1) ||
        grep ': no' <<<"$hardening" | grep -qv '(ignored)$'; then
        echo "$hardening" >&2
        fail "the packaged program lacks hardening"
    fi
    echo "$hardening"
fi
# The changelog is the release's, in the form Debian's tools read.
[[ $(gzip -dc "$stage/root/usr/share/doc/jotterbloom/changelog.gz" |
    dpkg-parsechangelog -l - -S Version) == "$version" ]] || fail "the changelog's latest entry is not $version"
# Debian's checks of the package, errors and warnings alike.
if ! report=$(lintian --fail-on error,warning "$deb" 2>&1); then
    grep -E '^[EW]: ' <<<"$report" >&2 || echo "$report" >&2
    fail "lintian finds faults in the package"
fi

if [[ -z ${DISPLAY:-} ]]; then
    echo "no display: the start from the menu entry is not tried"
    exit 0
fi
# Started from its menu entry, in a fresh home folder, from the folder the
# install put it in (writable here, as ~/.local/bin is): the journal lands in
# the home folder and the settings in the user's configuration folder.
start_from_menu() { # prefix: where share/applications and bin are
    local prefix=$1 home="$stage/home-$(basename "$1")"
    mkdir -p "$home"
    [[ -w "$prefix/bin" ]] || fail "$prefix/bin is not writable: the check would prove nothing"
    local exec_line
    exec_line=$(sed -n 's/^Exec=//p' "$prefix/share/applications/$id.desktop")
    (cd "$home" && HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state" \
        PATH="$prefix/bin:$PATH" exec $exec_line) &
    pid=$!
    local wid
    wid=$(timeout 20 xdotool search --all --sync --onlyvisible --pid "$pid" --name '^JotterBloom$' | head -n 1) ||
        fail "no window after starting from the menu entry in $prefix"
    xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid" 2>/dev/null || true
    xdotool key --window "$wid" Escape
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "the program did not close on Esc"
    pid=
    [[ -f "$home/JotterBloom.txt" ]] || fail "the journal was not saved in the home folder"
    grep -q '^Auto Copy=1' "$home/.config/jotterbloom/jotterbloom.ini" ||
        fail "the settings of the program in $prefix/bin are not in ~/.config/jotterbloom/"
    [[ ! -e "$prefix/bin/jotterbloom.ini" ]] || fail "settings written beside the program in $prefix/bin"
}
start_from_menu "$stage/root/usr"
cmake --install "$build" --prefix "$stage/local" >/dev/null
start_from_menu "$stage/local"
echo "1 passed, 0 failed"
