#!/usr/bin/env bash
# End-to-end, as an attacker on one machine with several accounts: two
# throw-away users (removed after) share a world-writable sticky folder, a
# setgid group folder used with umask 002 and a FUSE mount. The other user
# plants links, staging copies and names; the victim only runs
# `jotterbloom --add` (the window's close saves the same way). No file of the
# victim's may be written through a plant, no private note may become
# readable, and a journal the saver may not write is never replaced. A third
# user outside the group holds the journal's locks: no save waits for that.
# With a display (and xdotool), the two users' windows on one journal in the
# group folder, ended by one SIGTERM, keep every note, RUNS times (10 by
# default) without and with the third user holding the folder's lock.
# Usage: run_shared.sh path/to/jotterbloom   (needs root; exits 77 to skip without)
set -euo pipefail

program=$1
source "$(dirname "$0")/lib.sh"
((EUID == 0)) || skip "needs root"
need useradd getfacl

work=$(mktemp -d /tmp/jotterbloom-shared.XXXXXX)
chmod 755 "$work"
tag=$$
victim=jbvictim$tag
other=jbother$tag
stranger=jbstranger$tag
group=jbshare$tag
runs=${RUNS:-10}
holders=() # processes holding a lock, and windows, by PID
pids=()
symlinks_before=$(cat /proc/sys/fs/protected_symlinks)
undo_all() { # every step, whatever the one before did: no user or mount may stay behind
    set +e
    kill -9 "${holders[@]}" "${pids[@]}" 2>/dev/null
    mountpoint -q "$work/fuse" 2>/dev/null && { fusermount -u "$work/fuse" || umount -l "$work/fuse"; }
    echo "$symlinks_before" >/proc/sys/fs/protected_symlinks
    userdel -r "$victim" >/dev/null 2>&1 || true
    userdel -r "$other" >/dev/null 2>&1 || true
    userdel -r "$stranger" >/dev/null 2>&1 || true
    groupdel "$group" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap undo_all EXIT

# Debian's default, under which the kernel refuses another user's link in a
# world-writable sticky folder.
echo 1 >/proc/sys/fs/protected_symlinks
groupadd "$group"
useradd -m -d "$work/$victim" -G "$group" -s /bin/sh "$victim"
useradd -m -d "$work/$other" -G "$group" -s /bin/sh "$other"
useradd -m -d "$work/$stranger" -s /bin/sh "$stranger"
home=$work/$victim
chmod 755 "$home" # as homes were made before Debian 12
install -m 755 -D "$program" "$work/bin/jotterbloom"
mkdir -m 1777 "$work/pub" "$work/flags"
mkdir "$work/team"
chgrp "$group" "$work/team"
chmod 2775 "$work/team"

as() { # user folder command...: runs a command as that user in that folder, umask 002
    local user=$1 folder=$2
    shift 2
    runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$work/$user" LANG=C.UTF-8 \
        sh -c 'umask 002; cd "$1" && shift && exec "$@"' sh "$folder" "$@"
}
started() { # user folder command...: as as(), in the background, $! its own PID (no runuser between)
    local user=$1 folder=$2
    shift 2
    install -d -m 700 -o "$user" "$work/$user/run"
    setpriv --reuid="$user" --regid="$user" --init-groups env -i PATH=/usr/bin:/bin \
        HOME="$work/$user" LANG=C.UTF-8 DISPLAY="${DISPLAY:-}" XDG_RUNTIME_DIR="$work/$user/run" \
        sh -c 'umask 002; cd "$1" && shift && exec "$@"' sh "$folder" "$@" &
}
hold_lock() { # user path: that user flocks path (as any program may) until let_go
    local ready=$work/flags/held-$RANDOM
    started "$1" "$work" python3 -c 'import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.flock(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(600)' "$2" "$ready"
    holder=$!
    holders+=("$holder")
    wait_for 10 test -e "$ready" || fail "$1 could not lock $2"
}
let_go() {
    kill "$holder"
    wait "$holder" 2>/dev/null || true
}
add() { # user folder note: `jotterbloom --add` as that user; prints its status
    local status=0
    as "$1" "$2" timeout 60 "$work/bin/jotterbloom" --add "$3" >"$work/add.out" 2>&1 || status=$?
    echo "$status"
}
precious() { # a file of the victim's that nothing may write
    printf 'echo precious\n' >"$home/.bashrc"
    chown "$victim:$victim" "$home/.bashrc"
}
untouched() {
    [[ $(cat "$home/.bashrc") == "echo precious" ]] || fail "$1: the victim's .bashrc was written"
}
state_folder=$home/.local/state/jotterbloom
hash_of() { # journal path: the name the state folder's files of that journal have
    printf %s "$1" | sha256sum | cut -c1-24
}

# A link another user planted in a shared folder is never followed to a
# file of the victim's: the kernel refuses it, and the program says what is there.
precious
as "$other" "$work/pub" ln -s "$home/.bashrc" JotterBloom.txt
[[ $(add "$victim" "$work/pub" "hi") == 1 ]] || fail "a planted link: --add did not fail"
grep -q "symbolic link" "$work/add.out" || fail "a planted link: not told: $(cat "$work/add.out")"
untouched "a planted link"
[[ -L $work/pub/JotterBloom.txt ]] || fail "a planted link: the link was replaced"
rm -f "$work/pub/JotterBloom.txt"
# The same in the group folder, where the kernel follows any link.
as "$other" "$work/team" ln -s "$home/.bashrc" JotterBloom.txt
[[ $(add "$victim" "$work/team" "hi") == 1 ]] || fail "a link in the group folder: --add did not fail"
untouched "a link in the group folder"
rm -f "$work/team/JotterBloom.txt"

# A staging copy another member of the group planted in a state folder an
# older version left open to the group (2775) names the victim's .bashrc:
# it is never applied, and the folder is closed to others from then on.
mkdir -p "$home/notes"
chown "$victim:$victim" "$home/notes"
rm -rf "$home/.local" # as an older version made it, with the umask's mode
as "$victim" "$home" mkdir -p "$state_folder"
chgrp "$group" "$state_folder"
chmod 2775 "$state_folder"
journal=$home/notes/JotterBloom.txt
staging=$state_folder/$(hash_of "$journal").rewrite
read -r dev ino ctime < <(stat -c '%d %i %Z' "$home/.bashrc")
as "$other" "$work" sh -c "printf 'JotterBloom in-place rewrite 1 %s %s %s000000000\n%s\nrm -rf ~\n' \
    $dev $ino $ctime '$home/.bashrc' >'$staging'"
[[ $(add "$victim" "$home/notes" "first") == 0 ]] || fail "a planted copy: --add failed: $(cat "$work/add.out")"
untouched "a planted staging copy"
grep -q "first" "$journal" || fail "a planted copy: the note is not in the journal"
grep -q "not applied" "$work/add.out" || fail "a planted copy: not told: $(cat "$work/add.out")"
[[ $(stat -c %a "$state_folder") == 2700 || $(stat -c %a "$state_folder") == 700 ]] ||
    fail "the state folder stayed open: $(stat -c %a "$state_folder")"
# A named pipe there (put before the folder was closed) must not hang a start.
rm -f "$state_folder"/*.untrusted-*
mkfifo -m 666 "$staging"
chown "$other" "$staging"
[[ $(add "$victim" "$home/notes" "second") == 0 ]] || fail "a planted pipe: --add failed or hung"
rm -f "$state_folder"/*.untrusted-*

# Folders the program makes for a new user are 0700 whatever the umask, and
# each is synced into its parent before anything goes into it (a power cut
# must not take the first log with its folder); a save gives its new file
# the journal's owner and mode before it syncs it.
rm -rf "$home/.local"
traced() { # note: --add as the victim under strace, the calls that matter in $home/trace
    local status=0
    as "$victim" "$home/notes" strace -f -qq -e trace=mkdir,fsync,fchown,fchmod,fsetxattr \
        -o "$home/trace" timeout 60 "$work/bin/jotterbloom" --add "$1" >"$work/add.out" 2>&1 ||
        status=$?
    [[ $status == 0 ]] || fail "--add under strace failed: $(cat "$work/add.out")"
}
traced third
awk '/mkdir\(/ { if (open) bad = 1; open = 1 } /fsync\(/ { open = 0 }
     END { exit bad || open }' "$home/trace" || fail "a new folder was not synced: $(cat "$home/trace")"
traced fourth
awk '/fchmod\(/ { moded = 1 } /fsync\(/ && !moded { early = 1 } END { exit early || !moded }' \
    "$home/trace" || fail "the new journal was synced before it had its mode: $(cat "$home/trace")"
for folder in "$home/.local" "$home/.local/state" "$state_folder"; do
    [[ $(stat -c %a "$folder") == 700 ]] || fail "$folder was made $(stat -c %a "$folder")"
done
[[ -z $(find "$state_folder" -type f -perm /077) ]] || fail "a state file is open to others"

# A private journal on a FUSE mount without unnamed files: its new version
# is never readable by another user while it is written.
mkdir -m 1777 "$work/under" "$work/fuse"
if bindfs -o allow_other "$work/under" "$work/fuse" 2>/dev/null; then
    mkdir "$work/fuse/private"
    chown "$victim:$victim" "$work/fuse/private"
    chmod 711 "$work/fuse/private"
    head -c 3000000 /dev/zero | tr '\0' 'x' >"$work/fuse/private/JotterBloom.txt"
    chown "$victim:$victim" "$work/fuse/private/JotterBloom.txt"
    chmod 600 "$work/fuse/private/JotterBloom.txt"
    install -o "$other" -m 600 /dev/null "$work/leaked"
    as "$other" "$work" sh -c "while [ ! -e '$work/fuse/stop' ]; do
        cat '$work'/fuse/private/JotterBloom.txt.jotterbloom-saving-* 2>/dev/null; done |
        wc -c >'$work/leaked'" &
    reader=$!
    for n in 1 2 3 4 5; do
        [[ $(add "$victim" "$work/fuse/private" "fuse $n") == 0 ]] || fail "on FUSE: --add failed"
    done
    touch "$work/fuse/stop"
    wait "$reader"
    [[ $(cat "$work/leaked") == 0 ]] ||
        fail "another user read $(cat "$work/leaked") bytes of a private journal while it was saved"
    [[ $(stat -c %a "$work/fuse/private/JotterBloom.txt") == 600 ]] || fail "on FUSE: the mode changed"
    fusermount -u "$work/fuse"
else
    echo "bindfs could not mount: the FUSE case is not run"
fi

# Another account saving a journal shared with it by an access list keeps
# its owner, mode and list: the group is not let in.
j=$work/team/JotterBloom.txt
printf 'shared\r\n' >"$j"
chown "$victim:$group" "$j"
chmod 600 "$j"
setfacl -m "u:$other:rw" "$j"
acl_before=$(getfacl -cp "$j")
[[ $(add "$other" "$work/team" "from the other account") == 0 ]] || fail "a shared journal: --add failed: $(cat "$work/add.out")"
grep -q "from the other account" "$j" || fail "a shared journal: the note is missing"
[[ $(stat -c %U "$j") == "$victim" ]] || fail "a shared journal changed its owner to $(stat -c %U "$j")"
[[ $(getfacl -cp "$j") == "$acl_before" ]] || fail "a shared journal's access list changed: $(getfacl -cp "$j")"

# A journal the saver may not write is never replaced: another user's 0644
# in a folder the saver may write, and the user's own read-only one.
chmod 644 "$j"
setfacl -b "$j"
before=$(md5sum <"$j")
[[ $(add "$other" "$work/team" "intruding") == 1 ]] || fail "another's read-only journal was replaced"
[[ $(md5sum <"$j") == "$before" && $(stat -c %U "$j") == "$victim" ]] || fail "another's journal changed"
chmod 444 "$j"
[[ $(add "$victim" "$work/team" "read-only") == 1 ]] || fail "a read-only journal was replaced"
[[ $(md5sum <"$j") == "$before" ]] || fail "a read-only journal changed"

# Names another user planted where the victim's saves name their new file
# (the next few hundred process numbers) do not block a save in a sticky folder.
j=$work/pub/JotterBloom.txt
printf 'mine\r\n' >"$j"
chown "$victim:$victim" "$j"
next=$(cat /proc/sys/kernel/ns_last_pid)
as "$other" "$work/pub" sh -c "for p in \$(seq $((next + 1)) $((next + 400))); do
    ln -s /nowhere JotterBloom.txt.jotterbloom-saving-\$p; done"
for n in 1 2 3; do
    [[ $(add "$victim" "$work/pub" "planted names $n") == 0 ]] || fail "planted names block a save: $(cat "$work/add.out")"
done
[[ $(grep -c "planted names" "$j") == 3 ]] || fail "planted names: notes are missing"
# The other user's journal in the sticky folder, which the victim may write
# but not replace, is rewritten in place. The owner's sync engine renames a
# version over it while the victim's --add waits (strace holds it) to put its
# staging copy in place: the note is never reported added while it went to
# the file renamed away; the version renamed in stays.
if command -v strace >/dev/null; then
    j=$work/pub/JotterBloom.txt
    printf 'v 2026-01-01 v\r\n\r\n\r\n\r\nthe owner'"'"'s note\r\n' >"$j"
    chown "$other:$other" "$j"
    chmod 666 "$j"
    { printf 'v 2026-12-16 v\r\n\r\n\r\n\r\nsynced in\r\n'; cat "$j"; } >"$work/flags/theirs"
    : >"$work/trace"
    (cd "$work/pub" && exec strace -f -qq -o "$work/trace" -e trace=renameat,renameat2 \
        -e inject=renameat,renameat2:delay_enter=2000000 runuser -u "$victim" -- env -i \
        PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 "$work/bin/jotterbloom" --add "held in place" \
        >"$work/add.out" 2>&1) &
    adder=$!
    wait_for 30 grep -qa '\.rewrite' "$work/trace" || fail "renamed over in place: the staging copy was not seen"
    as "$other" "$work/pub" sh -c "cp '$work/flags/theirs' .part && chmod 666 .part && mv .part JotterBloom.txt"
    status=0
    wait "$adder" || status=$?
    grep -q "synced in" "$j" || fail "renamed over in place: the version renamed in is gone"
    added=$(grep -c "held in place" "$j" || true)
    [[ ($status == 0 && $added == 1) || ($status != 0 && $added == 0) ]] ||
        fail "renamed over in place: --add ended with $status, the note is in the journal $added times"
    # The victim's own journal again, as the cases below expect: with no
    # journal at all, anyone who may write the sticky folder could take the
    # name, and that one's lock is rightly waited for.
    rm -f "$j"
    [[ $(add "$victim" "$work/pub" "the victim's journal again") == 0 ]] ||
        fail "the victim's journal again: --add failed: $(cat "$work/add.out")"
else
    echo "no strace: a version renamed over a journal rewritten in place is not tried"
fi
# A user who could not change the journal holds its folder's lock or the
# journal's (anyone who may read them can): saves do not wait for that.
fast_add() { # user folder note what
    local began=$SECONDS status
    status=$(add "$1" "$2" "$3")
    [[ $status == 0 ]] || fail "$4: --add failed: $(cat "$work/add.out")"
    ((SECONDS - began < 15)) || fail "$4: --add waited $((SECONDS - began)) s for a stranger's lock"
}
for target in "$work/pub" "$work/pub/JotterBloom.txt"; do
    hold_lock "$stranger" "$target"
    fast_add "$victim" "$work/pub" "past a lock on $target" "a stranger's lock on $target"
    let_go
done
j=$work/team/JotterBloom.txt
rm -f "$j"
[[ $(add "$victim" "$work/team" "the team's journal") == 0 ]] || fail "the team's journal: --add failed"
[[ $(stat -c %a "$j") == 664 ]] || fail "the team's journal was made $(stat -c %a "$j")"
for target in "$work/team" "$j"; do
    hold_lock "$stranger" "$target"
    fast_add "$victim" "$work/team" "past a lock on $target" "a stranger's lock on $target"
    let_go
done
[[ $(grep -c "past a lock on" "$work/pub/JotterBloom.txt") == 2 &&
    $(grep -c "past a lock on" "$j") == 2 ]] || fail "notes added past a stranger's lock are missing"
# But a member of the group may save the journal: its lock is waited for.
hold_lock "$other" "$work/team"
started "$victim" "$work/team" "$work/bin/jotterbloom" --add "after the group's save"
adding=$!
sleep 2
kill -0 "$adding" 2>/dev/null || fail "--add did not wait for a lock the group holds"
let_go
wait "$adding" || fail "--add failed once the group's lock was let go"
grep -q "after the group's save" "$j" || fail "the note added after the group's save is missing"

# The two accounts' windows on the group's journal, ended together.
if [[ -n ${DISPLAY:-} ]] && command -v xdotool >/dev/null; then
    for squat in no yes; do
        lost=0
        for run in $(seq "$runs"); do
            rm -f "$j"
            as "$victim" "$work/team" sh -c "printf 'v 2026-01-01 v\r\n\r\n\r\n\r\nan old note\r\n' >JotterBloom.txt"
            [[ $squat == yes ]] && hold_lock "$stranger" "$work/team"
            pids=()
            for user in "$victim" "$other"; do
                started "$user" "$work/team" "$work/bin/jotterbloom"
                pid=$!
                pids+=("$pid")
                wid=$(main_window "$pid") || fail "$user's window did not appear"
                raise_window
                add_note "$user, run $run"
            done
            kill -TERM "${pids[@]}"
            for p in "${pids[@]}"; do
                wait "$p" || fail "a window ended with status $?"
            done
            pids=()
            [[ $squat == yes ]] && let_go
            # Two notes added to one day are no overlap: nothing goes beside
            # the journal. A note kept only in a copy is a note lost.
            for user in "$victim" "$other"; do
                [[ $(grep -c "$user, run $run" "$j") == 1 ]] || {
                    echo "run $run: $user's note is not there once;" \
                        "it is in: $(grep -l "$user, run $run" "$work/team"/* 2>/dev/null | tr '\n' ' ')"
                    lost=$((lost + 1))
                }
            done
            copies=$(find "$work/team" -name 'JotterBloom.conflict-*')
            [[ -z $copies ]] || { echo "run $run: a copy was saved beside the journal"; lost=$((lost + 1)); }
            rm -f "$work/team"/JotterBloom.conflict-*
        done
        ((lost == 0)) || fail "two accounts, stranger's lock $squat: $lost notes lost or copies made (above) in $runs runs"
        echo "two accounts ended by one SIGTERM, stranger's lock $squat: $runs runs kept every note"
    done
else
    echo "no display or no xdotool: the two accounts' windows are not run"
fi
echo "PASS: shared folders"
