#!/usr/bin/python3
"""Checks Home Assistant discovery configs against the state message they describe.

usage: check_discovery.py CONFIGS STATE
  CONFIGS  mosquitto_sub -v output: one "TOPIC PAYLOAD" line per config
  STATE    one state message, as published

Each payload must be a JSON object with the keys Home Assistant needs, and its value_template,
rendered by Jinja2 as Home Assistant renders it with value_json, must give a number. Prints one line
per config, its fields separated by tabs: topic, unique_id, the value, unit_of_measurement,
device_class, state_class, state_topic, the availability topics (availability_topic, or the topics of
an availability list joined by commas, with its availability_mode "all"), the device's first identifier,
model, name, manufacturer and sw_version ("-" for a key left out). Exit code 1 with the reason on
standard error otherwise.

Held against Home Assistant's published MQTT sensor discovery schema: only keys it knows, a state class
and device class from its lists, and a unit its device class accepts.
"""
import json
import sys

import jinja2

REQUIRED = ("name", "unique_id", "state_topic", "value_template", "state_class", "device")
DEVICE_REQUIRED = ("identifiers", "name", "model")
# The MQTT sensor's configuration variables, as Home Assistant's documentation lists them.
SENSOR_KEYS = {
    "availability", "availability_mode", "availability_template", "availability_topic", "device",
    "device_class", "enabled_by_default", "encoding", "entity_category", "entity_picture", "expire_after",
    "force_update", "icon", "json_attributes_template", "json_attributes_topic", "last_reset_value_template",
    "name", "object_id", "options", "origin", "payload_available", "payload_not_available", "platform",
    "qos", "state_class", "state_topic", "suggested_display_precision", "unique_id", "unit_of_measurement",
    "value_template",
}
DEVICE_KEYS = {
    "configuration_url", "connections", "hw_version", "identifiers", "manufacturer", "model", "model_id",
    "name", "serial_number", "suggested_area", "sw_version", "via_device",
}
STATE_CLASSES = {"measurement", "total", "total_increasing"}
# The sensor device classes kvnt may use, each with the units Home Assistant accepts for it.
DEVICE_CLASS_UNITS = {
    "voltage": {"V", "mV", "µV", "kV", "MV"},
    "current": {"A", "mA"},
    "power": {"W", "kW", "MW", "GW", "TW", "mW", "BTU/h"},
    "energy": {"Wh", "kWh", "MWh", "GWh", "TWh", "mWh", "MJ", "GJ", "kJ", "J", "cal", "kcal", "Mcal", "Gcal"},
    "temperature": {"°C", "°F", "K"},
    "battery": {"%"},
}


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def main():
    with open(sys.argv[1], encoding="utf-8") as configs, open(sys.argv[2], encoding="utf-8") as state:
        lines = [line.rstrip("\n") for line in configs if line.strip()]
        value_json = json.loads(state.read())
    environment = jinja2.Environment(undefined=jinja2.StrictUndefined)
    for line in lines:
        topic, _, payload = line.partition(" ")
        try:
            config = json.loads(payload)
        except json.JSONDecodeError as error:
            fail(f"{topic}: not JSON ({error}): {payload}")
        if not isinstance(config, dict):
            fail(f"{topic}: not a JSON object")
        missing = [key for key in REQUIRED if key not in config]
        missing += [key for key in DEVICE_REQUIRED if key not in config.get("device", {})]
        if missing:
            fail(f"{topic}: no {', '.join(missing)}")
        if not isinstance(config["device"]["identifiers"], list) or not config["device"]["identifiers"]:
            fail(f"{topic}: device identifiers is not a non-empty list")
        unknown = sorted(set(config) - SENSOR_KEYS) + sorted(set(config["device"]) - DEVICE_KEYS)
        if unknown:
            fail(f"{topic}: keys Home Assistant does not know: {', '.join(unknown)}")
        if config["state_class"] not in STATE_CLASSES:
            fail(f"{topic}: state_class {config['state_class']!r} is none of {sorted(STATE_CLASSES)}")
        if "device_class" in config:
            units = DEVICE_CLASS_UNITS.get(config["device_class"])
            if units is None:
                fail(f"{topic}: device_class {config['device_class']!r} is not one kvnt may use")
            if config.get("unit_of_measurement") not in units:
                fail(f"{topic}: {config.get('unit_of_measurement')!r} is no unit of {config['device_class']}")
            if config["device_class"] == "energy" and config["state_class"] == "measurement":
                fail(f"{topic}: an energy sensor cannot be a measurement")
        try:
            value = environment.from_string(config["value_template"]).render(value_json=value_json)
            float(value)
        except (jinja2.TemplateError, ValueError) as error:
            fail(f"{topic}: value_template {config['value_template']!r} gives no number ({error})")
        if "availability_topic" in config:
            availability = config["availability_topic"]
        elif isinstance(config.get("availability"), list) and config.get("availability_mode") == "all":
            availability = ",".join(entry["topic"] for entry in config["availability"])
        else:
            fail(f"{topic}: no availability_topic, and no availability list that must all hold")
        device = config["device"]
        print("\t".join([topic, config["unique_id"], value, config.get("unit_of_measurement", "-"),
                         config.get("device_class", "-"), config["state_class"], config["state_topic"],
                         availability, str(device["identifiers"][0]), device["model"], device["name"],
                         device.get("manufacturer", "-"), device.get("sw_version", "-")]))


if __name__ == "__main__":
    main()
