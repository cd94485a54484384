"""The processes as /proc shows them, for the tests that end what they
started and for the proofs that they do."""

import os


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command's name (the state
    first, then the parent, ...), or None for a process that is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def start_time(pid):
    """When the process started: with its pid, it names one process whatever
    pids are used again. None for a process gone or dead (a zombie)."""
    fields = stat_fields(pid)
    return fields[19] if fields and fields[0] != "Z" else None


def processes():
    """(pid, stat fields) of every process."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = stat_fields(int(entry))
            if fields:
                yield int(entry), fields
