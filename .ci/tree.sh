# SPDX-FileCopyrightText: 2026 velmord developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Fresh minimal Debian trees for CI, sourced by .ci/fresh-machine and .ci/debian13:
#   tree_make ROOT SUITE LOG   debootstrap minbase SUITE into ROOT (debootstrap's output in LOG)
#   tree_clone ROOT            a clean clone of the commit under test in ROOT/root/project
#   tree_run ROOT COMMAND      COMMAND (bash) in ROOT/root/project, with a clean environment,
#                              the tree as its root and /proc, /sys, /dev of this machine
#   tree_remove ROOT           unmount what is left and remove the tree
# Messages start with the name of the script that sources this.

tree_mounts=(dev/pts dev sys proc)
tree_me=$(basename "$0")

# The Debian mirror this machine's apt uses, from either format of its sources: one-line
# ("deb [options] URI SUITE COMPONENTS", as debootstrap and the installer write
# /etc/apt/sources.list) and deb822 (*.sources with Types, URIs, Suites). The first entry for
# a release's own suite wins; -security, -updates and the like are other archives.
apt_mirror() {
    local files=() f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
        /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && files+=("$f")
    done
    [ ${#files[@]} -gt 0 ] || return 0
    awk '
        function take(uri, suite) {
            if (!found && uri != "" && suite != "" && suite !~ /[-\/]/) { print uri; found = 1 }
        }
        function stanza(   n, i, s, u) {
            if (types ~ /(^|[ \t])deb([ \t]|$)/ && tolower(enabled) != "no") {
                split(uris, u, /[ \t]+/)
                n = split(suites, s, /[ \t]+/)
                for (i = 1; i <= n; i++) take(u[1], s[i])
            }
            types = ""; uris = ""; suites = ""; enabled = ""
        }
        FNR == 1 { stanza() }
        /^[ \t]*#/ { next }
        FILENAME ~ /\.sources$/ {
            if ($0 ~ /^[ \t]*$/) { stanza(); next }
            key = tolower($1)
            value = $0
            sub(/^[^:]*:[ \t]*/, "", value)
            if (key == "types:") types = value
            else if (key == "uris:") uris = value
            else if (key == "suites:") suites = value
            else if (key == "enabled:") enabled = value
            next
        }
        $1 == "deb" {
            line = $0
            sub(/^deb[ \t]+/, "", line)
            sub(/^\[[^]]*\][ \t]*/, "", line)
            split(line, f, /[ \t]+/)
            take(f[1], f[2])
        }
        END { stanza() }
    ' "${files[@]}"
}

tree_make() {
    local root=$1 suite=$2 log=$3 mirror
    mirror=$(apt_mirror)
    if [ -z "$mirror" ]; then
        echo "$tree_me: no Debian mirror found in this machine's apt sources: neither" \
            "/etc/apt/sources.list nor /etc/apt/sources.list.d/*.list has a 'deb URI SUITE ...'" \
            "line for a release, and no /etc/apt/sources.list.d/*.sources has a 'Types: deb'" \
            "entry with 'URIs:' and such a suite" >&2
        return 1
    fi
    echo "$tree_me: debootstrap minbase $suite from $mirror into $root"
    mkdir -p "$(dirname "$root")"
    if ! debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$log" 2>&1; then
        tail -n 30 "$log" >&2
        echo "$tree_me: debootstrap of $suite failed (log: $log)" >&2
        return 1
    fi
    # No services start inside the tree.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod +x "$root/usr/sbin/policy-rc.d"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
}

tree_clone() {
    local root=$1 commit
    commit=$(git rev-parse HEAD)
    git clone -q --no-checkout . "$root/root/project"
    git -C "$root/root/project" checkout -q "$commit"
    echo "$tree_me: a clean clone of $commit in $root/root/project"
}

tree_run() {
    local root=$1 command=$2
    # In a mount namespace of its own whose root is the tree (pivot_root, not a bare chroot):
    # the mounts end with it, and a program inside that makes or enters other mount namespaces
    # (unshare, nsenter -m, as the network tests do) stays in the tree instead of landing on
    # this machine's root.
    unshare --mount --propagation private --fork -- /bin/bash -euc '
        root=$1 command=$2
        mount --bind "$root" "$root"
        for m in proc sys dev dev/pts; do mount --bind "/$m" "$root/$m"; done
        cd "$root"
        pivot_root . mnt
        cd /
        umount -l /mnt
        exec /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            /bin/bash -c "cd /root/project && $command"
    ' tree-run "$root" "$command"
}

tree_remove() {
    local root=$1 m
    for m in "${tree_mounts[@]}"; do
        if mountpoint -q "$root/$m" 2>/dev/null; then umount -l "$root/$m"; fi
    done
    for m in "${tree_mounts[@]}"; do
        # Never delete through a mount that is still in place.
        if mountpoint -q "$root/$m" 2>/dev/null; then
            echo "$tree_me: $root/$m is still mounted" >&2
            return 1
        fi
    done
    rm -rf "$root"
}
