#!/usr/bin/env python3
"""Writes the seed corpus of the PresetXml fuzz target: presets of the fuzz processor in the
forms the reader accepts, and hostile ones it must refuse."""
import os
import sys

ID = "5e771265-00f0-4a2b-0102030405060708"


def preset(parameters, custom="", pid=ID, name="", root="Preset", settings="ParameterSettings"):
    name_attribute = ' preset-name="%s"' % name if name else ""
    return ('<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<%s>\r\n  <%s processor-id="%s"%s>\r\n%s  </%s>\r\n'
            '  <CustomData>%s</CustomData>\r\n</%s>\r\n' % (root, settings, pid, name_attribute, parameters, settings,
                                                            custom, root))


def parameter(index, value, unit="dB", name="Level"):
    return '    <Parameter id="%s" unit="%s" value="%s" name="%s"/>\r\n' % (index, unit, value, name)


seeds = {
    "whole.xml": preset(parameter(0, "-12.5") + parameter(2, "17.0", "", "Steps"),
                        '<Curve binaryData="3.ABCD"/><Profile binaryData="0."/>', name="Whole"),
    "standard-id.xml": preset(parameter(0, "1.0"), pid="5E771265-00F0-4A2B-0102-030405060708"),
    "no-id.xml": preset(parameter(2, "3"), pid=""),
    "other-root.xml": preset(parameter(0, "2"), root="Settings", settings="parametersettings"),
    "gaps-and-junk.xml": preset('    <Parameter value="1"/>\r\n    <Parameter id="-4" value="1"/>\r\n'
                                '    <Parameter id=" +7x" value="1"/>\r\n    <Parameter id="2"/>\r\n'),
    "other-processor.xml": preset(parameter(0, "5"), pid="00000000-0000-0000-0000000000000001"),
    "unreadable-id.xml": preset(parameter(0, "5"), pid="5e77-zz"),
    "nan.xml": preset(parameter(0, "nan")),
    "beyond-float.xml": preset(parameter(0, "1e39")),
    "huge-base64.xml": preset("", '<Curve binaryData="2147483647.ABCD"/>'),
    "short-base64.xml": preset("", '<Curve binaryData="12.ABCD"/>'),
    "no-dot-base64.xml": preset("", '<Curve binaryData="ABCD"/>'),
    "entities.xml": ('<?xml version="1.0"?>\n<!DOCTYPE Preset [<!ENTITY a "aaaa"><!ENTITY b "&a;&a;&a;&a;">]>\n'
                     '<Preset><ParameterSettings preset-name="&b;"/></Preset>\n'),
    "truncated.xml": preset(parameter(0, "1"))[:90],
    "no-settings.xml": '<Preset><CustomData/></Preset>',
}

folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "PresetXml")
os.makedirs(folder, exist_ok=True)
for name, text in seeds.items():
    with open(os.path.join(folder, name), "w", encoding="utf-8", newline="") as f:
        f.write(text)
