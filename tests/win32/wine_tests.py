#!/usr/bin/env python3
"""tandril.dll under Wine, driven through the scriptable host (host/trx_host.cpp).

Ports are ptys mapped as LPTn through $WINEPREFIX/dosdevices/lptN; the database is the test
peridb.dll's text file. Groups whose name starts with Faked load the test build of the DLL
whose device calls are a double (doubles/device_calls_double.cpp): Wine has no parallel-port
driver, and does not refuse a second open of a pty.

Usage: wine_tests.py [-v] GROUP   (GROUP: a TestCase class below)
"""
import os
import re
import signal
import subprocess
import time
import unittest

from wine_harness import (DLL, EXPORTS, FAKED_DLL, OBJDUMP, SLACK_MS, STATUS_REQUEST,
                          WineTest, fields, first, slots, winpath)


class Exports(WineTest):
    """Real: the export table, in the PE file and through GetProcAddress."""

    def objdump(self):
        return subprocess.run([OBJDUMP, "-p", DLL], capture_output=True, text=True,
                              check=True).stdout

    def test_pe_file_exports_exactly_the_five_calls_with_their_ordinals(self):
        dump = self.objdump()
        table = dump.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
        names = re.findall(r"\[\s*(\d+)\]\s+(\S+)", table)
        base = int(re.search(r"Ordinal Base (\d+)", dump).group(1))
        self.assertEqual({base + int(i): n for i, n in names}, EXPORTS)
        count = re.search(r"Export Address Table\s+([0-9a-f]+)", dump).group(1)
        self.assertEqual(int(count, 16), 5, "no export without a name")

    def test_pe_file_imports_the_database_from_peridb_and_no_runtime_dll(self):
        dump = self.objdump()
        dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
        self.assertEqual(dlls, {"kernel32.dll", "advapi32.dll", "msvcrt.dll", "peridb.dll"})
        peridb = dump.split("DLL Name: peridb.dll", 1)[1].split("\n\n", 1)[0]
        imported = set(re.findall(r"\b(DB\w+)", peridb))
        self.assertEqual(imported, {"DBAddEntry", "DBGetConnectionType", "DBGetList",
                                    "DBGetLocalPort", "DBGetName"})

    def test_pe_file_has_a_shared_writable_section_for_the_port_table(self):
        headers = subprocess.run([OBJDUMP, "-h", DLL], capture_output=True, text=True,
                                 check=True).stdout
        match = re.search(r"\.shared\s+([0-9a-f]+).*\n\s+(.*)", headers)
        self.assertIsNotNone(match, headers)
        self.assertGreaterEqual(int(match.group(1), 16), 3 * 32)
        self.assertIn("SHARED", match.group(2))
        self.assertNotIn("READONLY", match.group(2))

    def test_get_proc_address_by_name_and_by_ordinal_agree(self):
        lines = self.host("exports", "section")
        for ordinal, name in EXPORTS.items():
            self.assertIn(f"export {name} {ordinal} same", lines)
        self.assertIn("ordinal 0 none", lines)
        self.assertIn("ordinal 6 none", lines)
        section = first(lines, "section")
        self.assertEqual((section["shared"], section["write"]), ("1", "1"))

    def test_loading_and_unloading_touches_no_port_and_leaves_the_table_zero(self):
        port = self.pty_port(1)
        lines = self.host("table")
        for slot in slots(lines).values():
            self.assertEqual(slot, {"inUse": "0", "statusDone": "0", "holder": "0",
                                    "handle": "none"})
        self.assertEqual(port.received(quiet=0.1), b"")


class SharedTable(WineTest):
    """Real: one port table for every process that loads the DLL (production DLL)."""

    def test_a_port_held_by_one_process_is_skipped_by_the_others_enumeration(self):
        self.pty_port(1)
        self.add_peripheral(1, "Tandril", "LPT1", "Unlisted 1")
        holder, lines = self.start_host("pid", "open", "1")
        self.assertEqual(first(lines, "open")["result"], "0")
        holder_pid = first(lines, "process")["pid"]

        other = self.host("table", "enum", "-", "1", "table")
        before, after = (slots(other[:3]), slots(other[-4:]))
        self.assertEqual(before[0]["inUse"], "1", "the other process sees the same table")
        self.assertEqual(before[0]["holder"], holder_pid)
        # Had it opened the port (Wine would let it), its probe would have freed the slot.
        self.assertEqual(after[0]["inUse"], "1")
        self.assertEqual(after[0]["holder"], holder_pid)
        self.finish_host(holder)

    def test_a_status_request_done_in_one_process_is_not_sent_by_another(self):
        port = self.pty_port(1)
        self.add_peripheral(1, "Tandril", "LPT1", "Brevant 7A")
        first_user, lines = self.start_host("open", "1", "close")
        self.assertEqual(port.received(), STATUS_REQUEST)

        second = self.host("open", "1", "table", "close")
        self.assertEqual(first(second, "open")["result"], "0")
        self.assertEqual(slots(second)[0]["statusDone"], "1")
        self.assertEqual(port.received(), b"", "sent once while the table lives")
        self.finish_host(first_user)

        # Once no process has the DLL loaded the table starts from zero again: owed anew.
        self.host("open", "1", "close")
        self.assertEqual(port.received(), STATUS_REQUEST)

    def test_a_killed_holders_slot_is_freed_when_next_looked_at(self):
        self.pty_port(1)
        self.add_peripheral(1, "Tandril", "LPT1", "Unlisted 1")
        # The table lives while any process has the DLL loaded; without this one it would
        # start from zero again once the holder is gone, and prove nothing.
        keeper, _ = self.start_host()
        holder, lines = self.start_host("pid", "open", "1")
        self.assertEqual(first(lines, "open")["result"], "0")
        holder_pid = first(lines, "process")["pid"]
        os.kill(holder.pid, signal.SIGKILL)
        holder.wait(timeout=30)

        other = self.host("table", "enum", "-", "1", "table")
        before, after = slots(other[:3]), slots(other[3:])
        self.assertEqual((before[0]["inUse"], before[0]["holder"]), ("1", holder_pid),
                         "nothing clears a slot when its holder dies")
        # The wineserver learns of the end of the process on its own time; on a busy
        # machine the first look may still find the holder running.
        deadline = time.monotonic() + 10
        while after[0]["inUse"] != "0" and time.monotonic() < deadline:
            time.sleep(0.2)
            after = slots(self.host("enum", "-", "1", "table"))
        self.assertEqual((after[0]["inUse"], after[0]["holder"]), ("0", "0"))
        self.assertEqual(first(self.host("open", "1", "close"), "open")["result"], "0")
        self.finish_host(keeper)


class Ports(WineTest):
    """Real: a pty mapped as LPT1, the port timeouts and the bytes on the wire."""

    def test_open_of_a_listed_model_writes_the_status_request_bytes(self):
        port = self.pty_port(1)
        self.add_peripheral(1, "Tandril", "LPT1", "Brevant 7A")
        lines = self.host("open", "1", "table", "close", "open", "1", "close")
        self.assertEqual(port.received(), STATUS_REQUEST, "92 bytes, once")
        self.assertEqual(slots(lines)[0]["statusDone"], "1")

    def test_port_named_in_lower_case_with_a_colon_opens(self):
        port = self.pty_port(2)
        self.add_peripheral(1, "Tandril", "lpt2:", "Unlisted 1")
        lines = self.host("open", "1", "table", "write", "hi", "close", "table")
        self.assertEqual(first(lines, "open")["result"], "0")
        self.assertEqual(slots(lines[:5])[1]["inUse"], "1")
        self.assertEqual(port.received(), b"hi")
        self.assertEqual(slots(lines[-4:])[1]["inUse"], "0")

    def test_reads_end_on_their_timeout_with_what_arrived(self):
        port = self.pty_port(1)
        self.add_peripheral(1, "Tandril", "LPT1", "Unlisted 1")
        lines = self.host("open", "1", "read", "64", "close")
        empty = first(lines, "read")
        self.assertEqual((empty["result"], empty["count"]), ("0", "0"))
        self.assertGreaterEqual(int(empty["ms"]), 80)
        self.assertLess(int(empty["ms"]), 100 + SLACK_MS)

        answer = b"@PJL INFO STATUS\r\nCODE=10001\r\n"
        port.answer(answer)
        lines = self.host("open", "1", "read", "8", "read", "64", "close")
        reads = [fields(line)[1] for line in lines if line.startswith("read")]
        self.assertEqual((reads[0]["result"], reads[0]["count"]), ("0", "8"))
        self.assertLess(int(reads[0]["ms"]), 80, "all 8 had arrived: no wait")
        self.assertEqual((reads[1]["result"], reads[1]["count"]), ("0", str(len(answer) - 8)))
        self.assertEqual(bytes.fromhex(reads[0]["data"]) + bytes.fromhex(reads[1]["data"]),
                         answer)

    def test_a_write_nobody_takes_gives_up_after_50_ms_a_byte(self):
        port = self.pty_port(1)
        self.add_peripheral(1, "Tandril", "LPT1", "Unlisted 1")
        port.stop_output()
        lines = self.host("open", "1", "write", "0123456789", "close")
        write = first(lines, "write")
        self.assertEqual((write["result"], write["count"]), ("0", "0"), "a timeout succeeds")
        self.assertGreaterEqual(int(write["ms"]), 10 * 50 - 20)
        self.assertLess(int(write["ms"]), 10 * 50 + SLACK_MS)
        port.resume_output()
        self.assertEqual(port.received(quiet=0.2), b"")

    def test_a_status_request_that_runs_out_of_budget_stays_owed(self):
        port = self.pty_port(1)
        self.add_peripheral(1, "Tandril", "LPT1", "Brevant 7A")
        port.stop_output()
        lines = self.host("open", "1", "table", "close")
        opened = first(lines, "open")
        self.assertEqual(opened["result"], "0", "the open does not fail")
        # One write of all 92 bytes waits out 4600 ms, past the 2000 ms budget: no second one.
        self.assertGreaterEqual(int(opened["ms"]), 92 * 50 - 20)
        self.assertLess(int(opened["ms"]), 92 * 50 + SLACK_MS)
        self.assertEqual(slots(lines)[0]["statusDone"], "0")
        port.resume_output()
        self.assertEqual(port.received(quiet=0.2), b"")
        self.host("open", "1", "close")
        self.assertEqual(port.received(), STATUS_REQUEST, "sent whole at the next open")


class Missing(WineTest):
    """Real: ports that are missing or are not communication devices."""

    def test_a_missing_port_fails_the_open_and_yields_nothing_to_a_probe(self):
        self.add_peripheral(1, "Tandril", "LPT2", "Brevant 7A")
        lines = self.host("open", "1", "enum", "-", "1", "table")
        opened = first(lines, "open")
        self.assertEqual((opened["result"], opened["channel"]), ("65535", "null"))
        self.assertEqual(first(lines, "enum")["result"], "0")
        self.assertFalse([line for line in lines if line.startswith("reported")])
        self.assertEqual(self.registered(), [("1", "Tandril", "LPT2", "Brevant 7A")])
        for slot in slots(lines).values():
            self.assertEqual(slot["inUse"], "0")

    def test_a_port_that_refuses_timeouts_is_closed_again_and_fails(self):
        # A regular file opens, but SetCommTimeouts refuses it (error 50).
        path = os.path.join(self.tmp, "not-a-port")
        open(path, "w").close()
        self.map_port(1, path)
        self.add_peripheral(1, "Tandril", "LPT1", "Brevant 7A")
        lines = self.host("open", "1", "table", "exclusive", winpath(path))
        opened = first(lines, "open")
        self.assertEqual((opened["result"], opened["channel"]), ("65535", "null"))
        self.assertEqual(slots(lines)[0]["inUse"], "0")
        # Wine refuses a second exclusive open of a file that is still open: it was closed.
        self.assertEqual(first(lines, "exclusive"), {"yes": "0"})
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"", "no status request reached it")


class FakedDeviceId(WineTest):
    """Faked: the device-ID answer comes from the double (Wine has no parallel-port driver);
    the ports, the registry switches, the database DLL and the bytes on the wire are real."""

    dll = FAKED_DLL

    def device(self, n, text):
        self.env[f"TANDRIL_FAKE_DEVICE_ID_LPT{n}"] = text

    def test_faked_device_id_probe_registers_and_sends_the_status_request(self):
        port = self.pty_port(1)
        self.device(1, "MFG:ZQ;MDL:Brevant 7A;CMD:PJL,PCL;")
        self.set_switches(pjl=1, tzn=None)
        lines = self.host("enum", "-", "1", "table")
        self.assertEqual(self.registered(), [("1", "Tandril", "LPT1", "Brevant 7A")])
        self.assertIn("reported 1", lines)
        self.assertEqual(port.received(), STATUS_REQUEST)
        self.assertEqual(slots(lines)[0], {"inUse": "0", "statusDone": "1", "holder": "0",
                                           "handle": "none"})

    def test_faked_device_id_switches_from_the_registry_decide_what_is_registered(self):
        port = self.pty_port(1)
        self.device(1, "MDL:ZQ Marlin;COMMAND SET:PJL,TZN;")
        cases = [  # (pjl, tzn) -> registered type or None
            ((None, None), None), ((0, 1), "TZN"), ((2, None), None), ((1, 1), "TZN"),
            ((1, 0), "Tandril"),
        ]
        for (pjl, tzn), expected in cases:
            with self.subTest(pjl=pjl, tzn=tzn):
                open(self.db, "w").close()
                self.set_switches(pjl, tzn)
                self.host("enum", "-", "1")
                got = [entry[1] for entry in self.registered()]
                self.assertEqual(got, [expected] if expected else [])
                # Both languages with TZN on: registered as TZN, and no status request.
                self.assertEqual(port.received(quiet=0.2),
                                 STATUS_REQUEST if expected == "Tandril" else b"")

    def test_faked_device_id_of_a_port_held_by_another_process_is_not_asked(self):
        self.pty_port(1)
        self.pty_port(2)
        self.device(1, "MDL:ZQ Osprey;CMD:PJL;")
        self.device(2, "MDL:ZQ Osprey;CMD:PJL;")
        self.set_switches(pjl=1, tzn=None)
        self.add_peripheral(1, "Tandril", "LPT1", "Unlisted 1")
        holder, lines = self.start_host("open", "1")
        self.assertEqual(first(lines, "open")["result"], "0")
        self.host("enum", "-", "1")
        self.assertEqual([e[2] for e in self.registered()], ["LPT1", "LPT2"],
                         "only LPT2 was probed")
        self.finish_host(holder)


class FakedExclusiveOpen(WineTest):
    """Faked: the double refuses a second open of a port, as Windows does and Wine does not;
    the DLL's answer to the refusal is real."""

    dll = FAKED_DLL

    def test_faked_exclusive_open_refused_in_another_process_leaves_the_holder_alone(self):
        port = self.pty_port(1)
        self.add_peripheral(1, "Tandril", "LPT1", "Unlisted 1")
        holder, lines = self.start_host("pid", "open", "1")
        holder_pid = first(lines, "process")["pid"]
        other = self.host("open", "1", "table")
        opened = first(other, "open")
        self.assertEqual((opened["result"], opened["channel"]), ("65535", "null"))
        self.assertEqual((slots(other)[0]["inUse"], slots(other)[0]["holder"]), ("1", holder_pid))
        holder.stdin.write("\n")
        holder.stdin.flush()
        holder.wait(timeout=60)

        lines = self.host("open", "1", "write", "after", "close")
        self.assertEqual(first(lines, "open")["result"], "0", "free again once closed")
        self.assertEqual(port.received(), b"after")

    def test_faked_exclusive_second_open_in_one_process_fails_and_the_first_goes_on(self):
        port = self.pty_port(1)
        self.add_peripheral(1, "Tandril", "LPT1", "Unlisted 1")
        self.add_peripheral(2, "Tandril", "lpt1:", "Unlisted 2")
        lines = self.host("open", "1", "open2", "2", "write", "first", "table", "close", "table")
        second = first(lines, "open2")
        self.assertEqual((second["result"], second["channel"]), ("65535", "null"))
        self.assertEqual(first(lines, "write")["count"], "5")
        self.assertEqual(port.received(), b"first")
        table = [line for line in lines if line.startswith("slot 0")]
        self.assertTrue(table[0].startswith("slot 0 inUse 1"), table)
        self.assertTrue(table[1].startswith("slot 0 inUse 0"), table)


if __name__ == "__main__":
    unittest.main()
