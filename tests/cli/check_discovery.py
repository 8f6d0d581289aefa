#!/usr/bin/python3
"""Checks Home Assistant discovery configs against the state message they describe.

usage: check_discovery.py CONFIGS STATE
  CONFIGS  mosquitto_sub -v output: one "TOPIC PAYLOAD" line per config
  STATE    one state message, as published

Each payload must be a JSON object with the keys Home Assistant needs, and its value_template,
rendered by Jinja2 as Home Assistant renders it with value_json, must give a number. Prints one line
per config, its fields separated by tabs: topic, unique_id, the value, unit_of_measurement,
device_class, state_class, state_topic, the availability topics (availability_topic, or the topics of
an availability list joined by commas, with its availability_mode "all"), the device's first identifier
and model ("-" for a key left out). Exit code 1 with the reason on standard error otherwise.
"""
import json
import sys

import jinja2

REQUIRED = ("name", "unique_id", "state_topic", "value_template", "state_class", "device")
DEVICE_REQUIRED = ("identifiers", "name", "model")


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
                         availability, str(device["identifiers"][0]), device["model"]]))


if __name__ == "__main__":
    main()
