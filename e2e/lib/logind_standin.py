# Stands in for logind on a private bus: owns org.freedesktop.login1 and, on each SIGUSR1,
# says the system has resumed (PrepareForSleep(false)), as logind does after a suspend.
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

bus = Gio.DBusConnection.new_for_address_sync(
    sys.argv[1],
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None,
    None,
)
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
              GLib.Variant("(su)", ("org.freedesktop.login1", 4)), GLib.VariantType("(u)"), 0, -1, None)


def resumed(*_):
    bus.emit_signal(None, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                    GLib.Variant("(b)", (False,)))
    bus.flush_sync(None)
    print("resumed", flush=True)


signal.signal(signal.SIGUSR1, resumed)
print("owned", flush=True)
while True:
    signal.pause()
