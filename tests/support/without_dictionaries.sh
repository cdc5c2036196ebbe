#!/bin/sh
# Runs a command on a system without spelling dictionaries: every folder the
# desktop's dictionaries are installed in is hidden under an empty one, in a
# mount namespace of the command's own. Exits 77 (skipped) where user
# namespaces are not allowed.
#   without_dictionaries.sh COMMAND [ARGUMENT...]
unshare -rm true 2>/dev/null || exit 77
exec unshare -rm sh -c '
    for d in /usr/share/hunspell /usr/share/myspell /usr/share/aspell /usr/lib/aspell \
             /usr/lib/*/aspell /usr/share/hspell; do
        [ -d "$d" ] || continue
        mount -t tmpfs none "$d" || exit 77
    done
    exec "$@"' sh "$@"
