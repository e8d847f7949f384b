#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 velmord developers
# SPDX-License-Identifier: GPL-3.0-or-later
#
# A private network for the tests, as root, leaving the machine's own untouched: the real
# NetworkManager or ConnMan on a private system bus, managing eth0, one end of a veth pair
# whose other end (peer0, 10.77.0.1) lives in a namespace of its own.
#   namespace.sh init DIR SERVICE     as the first process of fresh namespaces:
#                                     unshare --net --mount --uts --ipc --pid --fork
#                                     --mount-proc --kill-child; writes DIR/ready, then waits
#   namespace.sh COMMAND DIR          inside them (nsenter -m -u -i -n -p), one of
#                                     service-start, service-stop, service-hang, service-resume,
#                                     link-down, link-up (the service's own command),
#                                     link-up-by-hand (eth0 up, with no service),
#                                     cable-down, cable-up (the peer's end of the veth)
# SERVICE is nm, connman or none. The system bus listens on DIR/system_bus_socket.
set -euo pipefail
command=$1
dir=$2
service=$(cat "$dir/service" 2>/dev/null || echo "${3:-}")
mac=02:00:00:00:77:02
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/system_bus_socket

wait_for() { # seconds command...
    local tries=$(($1 * 20))
    shift
    while ! "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || { echo "namespace.sh: timed out: $*" >&2; return 1; }
        sleep 0.05
    done
}
on_bus() { # name
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}
# Off the bus: its process may linger a moment after its main thread.
off_bus() {
    local name=org.freedesktop.NetworkManager
    [ "$service" = nm ] || name=net.connman
    ! on_bus "$name"
}
nm_state_is() { [ "$(nmcli -t -f STATE general)" = "$1" ]; }
connman_state_is() { connmanctl state | grep -q "State = $1"; }
peer() { nsenter -t "$(cat "$dir/peer.pid")" -n "$@"; }

case $command in
init)
    echo "$3" >"$dir/service"
    service=$3
    # Everything the services write stays in this mount namespace.
    mount -t tmpfs tmpfs /run
    # Read-only, so that NetworkManager manages the devices itself instead of waiting for udev.
    mount -t sysfs -o ro sysfs /sys
    # What they write below /etc and /var/lib (resolv.conf, leases, state) lands in DIR.
    for d in etc var/lib; do
        mkdir -p "$dir/overlay/$d/upper" "$dir/overlay/$d/work"
        mount -t overlay overlay -o "lowerdir=/$d,upperdir=$dir/overlay/$d/upper,workdir=$dir/overlay/$d/work" "/$d"
    done
    rm -rf /etc/NetworkManager/system-connections /etc/NetworkManager/conf.d /var/lib/NetworkManager
    mkdir -p /etc/NetworkManager/system-connections /var/lib/connman /var/lib/NetworkManager
    ip link set lo up
    unshare --net sleep infinity &
    echo $! >"$dir/peer.pid"
    wait_for 5 test -e "/proc/$(cat "$dir/peer.pid")/ns/net"
    sleep 0.1
    ip link add eth0 address "$mac" type veth peer name peer0 netns "$(cat "$dir/peer.pid")"
    peer ip link set lo up
    peer ip addr add 10.77.0.1/24 dev peer0
    peer ip link set peer0 up

    cat >"$dir/system.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$dir/system_bus_socket</listen>
<auth>EXTERNAL</auth><policy context="default"><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/><allow user="*"/></policy></busconfig>
CONF
    dbus-daemon --nofork --nopidfile --config-file="$dir/system.conf" 2>/dev/null &
    wait_for 10 test -S "$dir/system_bus_socket"

    mkdir -p "$dir/empty"
    cat >"$dir/nm.conf" <<CONF
[main]
plugins=keyfile
no-auto-default=*
dns=none
rc-manager=unmanaged
hostname-mode=none
auth-polkit=false
[connectivity]
enabled=false
[device-eth0]
match-device=interface-name:eth0
managed=1
CONF
    (
        umask 077
        cat >/etc/NetworkManager/system-connections/eth0.nmconnection <<CONF
[connection]
id=eth0
type=ethernet
interface-name=eth0
[ipv4]
method=manual
address1=10.77.0.2/24,10.77.0.1
[ipv6]
method=disabled
CONF
    )
    cat >"$dir/connman.conf" <<CONF
[General]
AllowHostnameUpdates=false
AllowDomainnameUpdates=false
EnableOnlineCheck=false
PreferredTechnologies=ethernet
CONF
    # The clock is not namespaced: ConnMan must never set it.
    printf '[global]\nTimeUpdates=manual\nTimezoneUpdates=manual\n' >/var/lib/connman/settings
    printf '[service_eth0]\nType=ethernet\nMAC=%s\nIPv4=10.77.0.2/255.255.255.0/10.77.0.1\nIPv6=off\n' \
        "$mac" >/var/lib/connman/eth0.config
    : >"$dir/ready"
    exec sleep infinity
    ;;
service-start)
    if [ "$service" = nm ]; then
        NetworkManager --debug --config="$dir/nm.conf" --config-dir="$dir/empty" \
            --system-config-dir="$dir/empty" >>"$dir/service.log" 2>&1 &
        echo $! >"$dir/service.pid"
        wait_for 30 on_bus org.freedesktop.NetworkManager
        nm-online -s -q -t 30
    else
        connmand -n -c "$dir/connman.conf" -i eth0 >>"$dir/service.log" 2>&1 &
        echo $! >"$dir/service.pid"
        wait_for 30 on_bus net.connman
        wait_for 30 connman_state_is ready
    fi
    ;;
service-stop)
    pid=$(cat "$dir/service.pid")
    kill -CONT "$pid" 2>/dev/null || true
    kill "$pid"
    wait_for 30 off_bus
    # Gone, or a zombie: the namespace's first process does not reap.
    wait_for 30 sh -c "! grep -q '^[0-9]* ([^)]*) [^Z]' /proc/$pid/stat"
    ;;
service-hang) kill -STOP "$(cat "$dir/service.pid")" ;;
service-resume) kill -CONT "$(cat "$dir/service.pid")" ;;
link-down)
    if [ "$service" = nm ]; then
        nmcli connection down eth0
    else
        connmanctl disconnect "ethernet_${mac//:/}_cable"
        wait_for 30 connman_state_is idle
    fi
    ;;
link-up)
    if [ "$service" = nm ]; then
        nmcli connection up eth0
    else
        connmanctl connect "ethernet_${mac//:/}_cable"
        wait_for 30 connman_state_is ready
    fi
    ;;
link-up-by-hand)
    # What a machine without a network service does by hand or by script.
    ip link set eth0 up
    ip addr add 10.77.0.2/24 dev eth0
    ;;
cable-down)
    peer ip link set peer0 down
    # Until the service has seen the carrier go (NetworkManager waits a few seconds first).
    if [ "$service" = nm ]; then
        wait_for 30 nm_state_is disconnected
    else
        wait_for 30 connman_state_is idle
    fi
    ;;
cable-up)
    peer ip link set peer0 up
    if [ "$service" = nm ]; then
        nm-online -q -t 30
    else
        wait_for 30 connman_state_is ready
    fi
    ;;
*)
    echo "namespace.sh: unknown command $command" >&2
    exit 2
    ;;
esac
