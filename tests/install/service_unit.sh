# shellcheck shell=bash
# Sourced by the install and package checks: check_service_unit UNIT PROGRAM
# fails (through the caller's fail) unless the systemd unit starts PROGRAM
# and names only groups that every Debian system has: systemd refuses to
# start a unit whose SupplementaryGroups names a group the system lacks.
check_service_unit() {
    local unit=$1 program=$2 group groups
    grep -qx "ExecStart=$program" "$unit" ||
        fail "$unit does not start $program: $(grep '^ExecStart=' "$unit")"
    groups=$(sed -n 's/^SupplementaryGroups=//p' "$unit")
    # base-passwd's fixed groups: those of every Debian system.
    local debian_groups=/usr/share/base-passwd/group.master
    if [ -f "$debian_groups" ]; then
        for group in $groups; do
            cut -d: -f1 "$debian_groups" | grep -qx "$group" ||
                fail "$unit names group $group, which plain Debian does not have"
        done
    else
        echo "note: $debian_groups is missing; the unit's groups are not checked"
    fi
}
