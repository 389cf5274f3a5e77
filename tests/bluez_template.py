# SPDX-License-Identifier: GPL-2.0-or-later
'''bluetoothd for the tests: python3-dbusmock's bluez5 template with adapters and devices

Run as `python3 -m dbusmock --template tests/bluez_template.py --parameters JSON` with
  {"adapters": ["hci0", ...],
   "devices": [{"adapter": "hci0", "address": "00:1A:7D:DA:71:13", "name": "Orvina",
                "alias": "Kitchen", "paired": true}, ...]}
A device without "name" has no Name property, as when bluetoothd never learnt it; its alias is
then its address, as bluetoothd makes it. Prints "ready" once everything is on the bus.
'''

import sys

import dbus
from dbusmock import mockobject
from dbusmock.templates import bluez5
# The template's methods and settings (bus name, object manager), for dbusmock to take up.
from dbusmock.templates.bluez5 import *  # noqa: F401,F403 pylint: disable=wildcard-import


def load(mock, parameters):
    bluez5.load(mock, parameters)
    # dbusmock registers the main object only after loading the template; the template's
    # methods look for it.
    mockobject.objects['/'] = mock
    for adapter in parameters.get('adapters', []):
        mock.AddAdapter(adapter, 'trackfeed-test')
    for device in parameters.get('devices', []):
        path = mock.AddDevice(device['adapter'], device['address'], device.get('name', ''))
        props = mockobject.objects[path].props[bluez5.DEVICE_IFACE]
        if 'name' not in device:
            del props['Name']
            props['Alias'] = dbus.String(device['address'].replace(':', '-'), variant_level=1)
        if 'alias' in device:
            props['Alias'] = dbus.String(device['alias'], variant_level=1)
        if device.get('paired'):
            mock.PairDevice(device['adapter'], device['address'], bluez5.MOCK_PHONE_CLASS)
    print('ready', flush=True)
    sys.stdout.flush()
