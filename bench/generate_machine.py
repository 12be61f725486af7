"""Writes a machine file of the benchmarks' shape: ENDPOINTS render endpoints,
each on its own adapter with 8 firmware modules (one 16-byte parameter block
each) on its offload pin and 4 APOs in its FX slots, so 12 modules an
endpoint (64 endpoints: 768 modules; 512: 6144).
    generate_machine.py ENDPOINTS OUT"""
import json
import sys

FW_MODULES = 8
APO_SLOTS = (1, 5, 6, 7)
DEVICE_PATH_KEY = "{233164c8-1b2c-4c7d-bc68-b671687a2567},1"
FX_SLOT_KEY = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},%d"
KS_CATEGORY = "{6994ad04-93ef-11d0-a3cc-00a0c9223196}"


def guid(data1, data2, data3):
    return "{%08x-%04x-%04x-8000-102030405060}" % (data1, data2, data3)


def device(e):
    """The hardware id and instance of endpoint e's adapter: one device each."""
    return "func_01&ven_bench&dev_%04x#4&%x&0&0001" % (e, e)


def adapter(e):
    return {
        "name": "dsp%d" % e,
        "deviceId": "{2}.\\\\?\\hdaudio#%s#%s\\etopo" % (device(e), KS_CATEGORY),
        "parts": [
            {"pin": 0, "type": "Software_IO"},
            {"pin": 1, "type": "Software_IO"},
            {"pin": 3, "type": "Physical_Internal", "name": "Speaker"},
            {"node": 0},
        ],
        "links": [["pin:0", "node:0"], ["pin:1", "node:0"], ["node:0", "pin:3"]],
        "audioEngine": [{"node": 0, "hostPin": 0, "offloadPin": 1, "loopbackPin": 2}],
        "ppPins": [{
            "pin": 1,
            "version": 1,
            "modules": [{"type": 0, "guid": guid(0xF0000000 + m, e, 0x4000), "enabled": 1,
                         "parameters": {"1": "5a" * 16}} for m in range(FW_MODULES)],
        }],
    }


def endpoint(e):
    return {
        "guid": guid(0xE0000000 + e, 0x1000, 0x4000),
        "flow": "render",
        "state": "active",
        "name": "Speakers %d" % e,
        "connector": {"type": "Physical_Internal", "to": {"adapter": "dsp%d" % e, "pin": 3}},
        "properties": {DEVICE_PATH_KEY: {"sz": "{2}.\\\\?\\hdaudio#%s#%s\\e%d" % (device(e), KS_CATEGORY, e)}},
        "fxProperties": {FX_SLOT_KEY % slot: {"sz": guid(0xA0000000 + slot, e, 0x4000)} for slot in APO_SLOTS},
    }


def main():
    if len(sys.argv) != 3 or not sys.argv[1].isdigit() or not 1 <= int(sys.argv[1]) <= 65535:
        sys.exit("usage: generate_machine.py ENDPOINTS(1-65535) OUT")
    count = int(sys.argv[1])
    machine = {"adapters": [adapter(e) for e in range(count)], "endpoints": [endpoint(e) for e in range(count)]}
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        json.dump(machine, out, indent=1)
        out.write("\n")


if __name__ == "__main__":
    main()
