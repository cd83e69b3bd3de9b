"""The server's packaging as a system would take it.

usage: packaging_test.py unit UNIT_FILE CHAT_SERVER
       packaging_test.py deb BUILD_DIR CONFIG_DIR

Exit status 77 (skipped) when the tool the check needs is missing.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77


def check_unit(unit_file, program):
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        print("systemd-analyze is missing")
        return SKIPPED
    with open(unit_file) as f:
        unit = f.read()
    # The settings the unit must keep, whatever else changes.
    for line in ("Type=notify", "ExecReload=/bin/kill -HUP $MAINPID", "DynamicUser=yes", "NoNewPrivileges=yes",
                 "ProtectSystem=strict", "WatchdogSec="):
        assert "\n" + line in unit, "the unit lost " + line
    with tempfile.TemporaryDirectory() as folder:
        # systemd checks that the program exists: the one just built stands in.
        local = os.path.join(folder, "chat_server.service")
        with open(local, "w") as f:
            f.write(unit.replace("/usr/bin/chat_server", program))
        done = subprocess.run([analyze, "verify", local], capture_output=True, text=True, timeout=120)
    print(done.stdout, done.stderr)
    # Complaints about the machine's other units are no business of ours.
    ours = [line for line in (done.stdout + done.stderr).splitlines() if "chat_server" in line]
    assert done.returncode == 0 and not ours, ours
    return 0


def check_deb(build_dir, config_dir):
    for tool in ("cpack", "dpkg-deb"):
        if not shutil.which(tool):
            print(tool, "is missing")
            return SKIPPED
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["cpack", "-G", "DEB", "-B", folder, "--config", os.path.join(build_dir, "CPackConfig.cmake")],
                       check=True, timeout=280, stdout=subprocess.DEVNULL)
        packages = glob.glob(os.path.join(folder, "*.deb"))
        assert len(packages) == 1, packages
        listing = subprocess.run(["dpkg-deb", "-c", packages[0]], check=True, capture_output=True, text=True).stdout
        control = subprocess.run(["dpkg-deb", "-f", packages[0]], check=True, capture_output=True, text=True).stdout
        conffiles = subprocess.run(["dpkg-deb", "--ctrl-tarfile", packages[0]], check=True, capture_output=True).stdout
    files = {line.split()[-1].lstrip(".") for line in listing.splitlines()}
    config = config_dir.rstrip("/") + "/chat_server.conf"
    for path in ("/usr/bin/chat_server", "/usr/bin/chat_passwd", "/usr/lib/systemd/system/chat_server.service",
                 "/usr/share/man/man8/chat_server.8", config):
        assert path in files, (path, sorted(files))
    # The library both clients link, with its header, for programs built against it.
    assert "/usr/include/libwebsocket.h" in files, sorted(files)
    assert any(path.startswith("/usr/lib") and "/libwebsocket.so." in path for path in files), sorted(files)
    # Executables only where programs belong.
    for line in listing.splitlines():
        if line.startswith("-rwx"):
            assert "/bin/" in line or "/lib/" in line, line
    assert "Package: mivo-chat" in control, control
    assert "libprometheus-cpp-core" in control and "libsystemd0" in control, control
    assert "libsodium" in control, control
    # An operator's changes to the configuration survive upgrades.
    assert config.lstrip("/").encode() in conffiles, "configuration is not a conffile"
    return 0


def main():
    if sys.argv[1] == "unit":
        return check_unit(sys.argv[2], sys.argv[3])
    return check_deb(sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    sys.exit(main())
