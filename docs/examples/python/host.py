"""A Python host: lists the modules with their paths, then writes and reads
the first firmware module's parameter block 12."""
import korvane

with korvane.Korvane() as k:
    k.init()
    modules = k.modules()
    for m in modules:
        print(m.location.name, m.type.name, m.path or "(no path: %s)" % m.no_path_reason)
    firmware = next(m for m in modules if m.location is korvane.Location.FW)
    k.set(firmware.path, 12, bytes(range(4)))
    print("status:", k.status(firmware.path), "block:", k.get(firmware.path, 12, 4).hex())
    try:
        k.enable("no/such/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/EFX")
    except korvane.KorvaneError as failure:
        print("failed:", failure)
