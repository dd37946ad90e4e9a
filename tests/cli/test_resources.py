"""The Windows program's resources: the version that Explorer's Properties
show under Details, and the application manifest that Windows reads when it
starts the program. A probe program (tests/platform/resource_probe.cpp, named
by VELKINOR_RESOURCE_PROBE) reads them with the system's own calls; a POSIX
program has no such resources."""
import os
import re
import shutil
import subprocess
import unittest
import xml.etree.ElementTree as ElementTree

import cli_harness
from cli_harness import CliTestCase, IS_WINDOWS_PROGRAM, wine_path

LICENSE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "LICENSE")

STRINGS = ("FileVersion", "ProductVersion", "ProductName", "FileDescription", "LegalCopyright",
           "OriginalFilename", "InternalName")

# The compatibility ids of the systems the program declares it supports.
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}

ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


@unittest.skipUnless(IS_WINDOWS_PROGRAM, "the program is no .exe: it has no Windows resources")
class ResourcesTest(CliTestCase):
    def setUp(self):
        super().setUp()
        probe = os.environ.get("VELKINOR_RESOURCE_PROBE")
        if not probe:
            self.skipTest("VELKINOR_RESOURCE_PROBE names no program that shows the resources")
        self.probe = self.path("resource_probe.exe")
        shutil.copy(probe, self.probe)

    def read_resources(self):
        """The probe's findings on the program: (the lines before the
        manifest, the manifest's bytes or None)."""
        target = wine_path(os.path.abspath(self.tool)) if cli_harness.EMULATOR else self.tool
        command = list(cli_harness.EMULATOR) + [self.probe, target]
        proc = subprocess.run(command, cwd=self.dir, capture_output=True, timeout=300)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""), proc.stdout)
        head, marker, manifest = proc.stdout.partition(b"manifest 1:\n")
        return head.decode("utf-8").splitlines(), manifest if marker else None

    def version_strings(self, lines):
        found = {}
        for line in lines:
            name, colon, value = line.partition(": ")
            if colon and name in STRINGS:
                found[name] = value
        return found

    def printed_version(self):
        status, out, err = self.run_tool("--version")
        self.assertEqual((status, err), (0, b""), out)
        match = re.fullmatch(rb"velkinor (\d+(?:\.\d+){0,3})\n", out)
        self.assertIsNotNone(match, out)
        return match.group(1).decode()

    def test_versions_are_the_one_the_program_prints(self):
        lines, _ = self.read_resources()
        version = self.printed_version()
        strings = self.version_strings(lines)
        self.assertEqual((strings.get("FileVersion"), strings.get("ProductVersion")),
                         (version, version), lines)
        numbers = (version.split(".") + ["0"] * 4)[:4]
        fixed = ".".join(str(int(n)) for n in numbers)
        self.assertIn("file version " + fixed, lines)
        self.assertIn("product version " + fixed, lines)

    def test_details_name_the_program(self):
        lines, _ = self.read_resources()
        strings = self.version_strings(lines)
        self.assertEqual(sorted(strings), sorted(STRINGS), lines)
        self.assertFalse([line for line in lines if line.endswith(" missing")], lines)
        self.assertEqual(strings["ProductName"], "velkinor")
        self.assertEqual(strings["OriginalFilename"], "velkinor.exe")
        self.assertEqual(strings["InternalName"], "velkinor")
        self.assertIn(".ltx", strings["FileDescription"])
        with open(LICENSE, encoding="utf-8") as f:
            holder = [line.strip() for line in f if line.startswith("Copyright ")]
        self.assertEqual([strings["LegalCopyright"]], holder)

    def test_manifest_runs_as_invoker_on_the_supported_systems(self):
        lines, manifest = self.read_resources()
        self.assertIn("manifest resources: 1", lines)
        self.assertIsNotNone(manifest, lines)
        root = ElementTree.fromstring(manifest)
        levels = [(e.get("level"), e.get("uiAccess"))
                  for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
        self.assertEqual(levels, [("asInvoker", "false")])
        ids = [e.get("Id").lower() for e in root.iter(COMPATIBILITY + "supportedOS")]
        self.assertEqual(sorted(ids), sorted(SUPPORTED_OS))
        long_paths = [e.text for e in root.iter(WINDOWS_SETTINGS_2016 + "longPathAware")]
        self.assertEqual(long_paths, ["true"])
        # No UTF-8 active code page: include names are read in the ANSI code page.
        self.assertFalse([e for e in root.iter() if e.tag.endswith("}activeCodePage")])
