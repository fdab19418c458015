#!/usr/bin/env python3
"""GUI acceptance tests of the desktop host: the real ger17900-host against a real
ger17900-server, on a virtual display of its own (Xvfb), driven by real input
events (xdotool: mouse moves, clicks and keys as the X server delivers them),
with the outcome checked in the server's database.

The host writes its automation probe (shell/uiprobe.h) to a file: the tests read it
to find where things are on the screen and to wait for the screen to settle. They
never call the host: every change is made by input events.

    acceptance.py --bin BUILD/bin SCENARIO      one scenario (see SCENARIOS)
    acceptance.py --bin BUILD/bin --list        their names

Every wait is for a condition, with a generous time limit for a loaded machine;
a scenario fails with what it waited for and the probe's last state.
"""

import argparse
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WAIT_S = 40.0  # a guard against hanging, never a measured bound
VERBOSE = os.environ.get("GER17900_GUI_VERBOSE") == "1"


class Failure(Exception):
    pass


class Session:
    """One virtual display, one server over a fresh demo database, one host."""

    def __init__(self, bindir, workdir):
        self.bin = bindir
        self.work = workdir
        self.db = os.path.join(workdir, "demo.db")
        self.probe_file = os.path.join(workdir, "probe.json")
        self.server_log = os.path.join(workdir, "server.log")
        self.host_log = os.path.join(workdir, "host.log")
        self.procs = []
        self.display = None

    # ---- processes ------------------------------------------------------------------

    def start(self):
        subprocess.run([os.path.join(self.bin, "ger17900-server"), "init-demo", self.db], check=True,
                       stdout=subprocess.DEVNULL)
        self._start_xvfb()
        port = self._start_server()
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.display,
            "QT_QPA_PLATFORM": "xcb",
            "GER17900_SERVER_HOST": "127.0.0.1",
            "GER17900_SERVER_PORT": str(port),
            "GER17900_DB": self.db,
            "GER17900_UI_PROBE": self.probe_file,
            "GER17900_LOG_FILE": os.path.join(self.work, "host-technical.log"),
            # The host is killed at the end; its leaks are the unit tests' business.
            "ASAN_OPTIONS": "detect_leaks=0",
        })
        env.pop("GER17900_CONFIG", None)
        with open(self.host_log, "w") as log:
            self.host = subprocess.Popen(
                [os.path.join(self.bin, "ger17900-host"), "--config",
                 os.path.join(ROOT, "config", "ger17900-demo.ini"), "--open"],
                env=env, stdout=log, stderr=subprocess.STDOUT, cwd=self.work)
        self.procs.append(self.host)
        self.wait("the screen's window", lambda: self.grid("dbgPadrao") is not None and self.main_window())
        # Without a window manager a window is active once clicked: click the status bar.
        status = self.widget("lblStatus")
        self.click(status["rect"])
        self.wait("the main window active with the focus in Empresa",
                  lambda: self.main_window()["active"] and self.active() == "medCdEmpresa")

    def _start_xvfb(self):
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten",
                                 "tcp", "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.close(write)
        self.procs.append(xvfb)
        number = b""
        deadline = time.monotonic() + WAIT_S
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline or xvfb.poll() is not None:
                raise Failure("Xvfb did not start")
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()

    def _start_server(self, port=0):
        port_file = os.path.join(self.work, "port.txt")
        with open(port_file, "w") as out, open(self.server_log, "a") as err:
            server = subprocess.Popen([os.path.join(self.bin, "ger17900-server"), "serve", "--listen",
                                       "127.0.0.1:%d" % port, "--db", "sqlite:" + self.db], stdout=out, stderr=err)
        self.procs.append(server)
        self.server = server
        port = None

        def listening():
            nonlocal port
            with open(port_file) as f:
                m = re.match(r"listening .*:(\d+)", f.readline())
            if m:
                port = int(m.group(1))
            return port is not None

        self.wait("the server listening", listening)
        self.port = port
        return port

    def stop_server(self):
        self.server.send_signal(signal.SIGTERM)
        self.server.wait(timeout=10)

    def restart_server(self):
        self._start_server(self.port)

    def stop(self):
        if VERBOSE:
            print("  stopping", file=sys.stderr)
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in reversed(self.procs):
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()

    # ---- waiting and reading ----------------------------------------------------------

    def wait(self, what, condition, timeout=WAIT_S):
        start = time.monotonic()
        deadline = start + timeout
        while True:
            host = getattr(self, "host", None)
            if host is not None and host.poll() is not None:
                raise Failure("the host ended (status %s) while waiting for %s" % (self.host.returncode, what))
            try:
                value = condition()
            except (KeyError, IndexError, TypeError):
                value = None
            if value:
                if VERBOSE:
                    print("  %.2fs %s" % (time.monotonic() - start, what), file=sys.stderr)
                return value
            if time.monotonic() > deadline:
                raise Failure("waited in vain for " + what + "\nlast probe: " + json.dumps(self.probe())[:4000])
            time.sleep(0.05)

    def probe(self):
        try:
            with open(self.probe_file) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {"windows": []}

    def main_window(self):
        for w in self.probe()["windows"]:
            if w["class"] == "TMainWindow":
                return w
        return None

    def window_with(self, key):
        for w in self.probe()["windows"]:
            if w.get(key):
                return w
        return None

    def widget(self, name):
        for w in self.probe()["windows"]:
            for g in w["widgets"]:
                if g["name"] == name:
                    return g
        return None

    def grid(self, name="dbgPadrao"):
        for w in self.probe()["windows"]:
            if name in w["grids"]:
                return w["grids"][name]
        return None

    def active(self):
        w = self.main_window()
        return w["forms"][0]["active"] if w and w["forms"] else None

    def action(self, name):
        for bar in self.main_window()["toolbars"]:
            for a in bar["actions"]:
                if a["name"] == name:
                    return a
        raise Failure("no command " + name)

    def row_of(self, code, name="dbgPadrao"):
        for row in self.grid(name)["rows"]:
            if row["cells"][0] == str(code):
                return row
        return None

    def cell_rect(self, code, column, name="dbgPadrao"):
        g = self.grid(name)
        row = self.row_of(code, name) if code is not None else g["rows"][0]
        c = g["columns"][column]["rect"]
        return [c[0], row["rect"][1], c[2], row["rect"][3]]

    def cell(self, code, column, name="dbgPadrao"):
        row = self.row_of(code, name)
        return row["cells"][column] if row else None

    def sql(self, query):
        with sqlite3.connect("file:%s?mode=ro" % self.db, uri=True) as db:
            return db.execute(query).fetchall()

    def calls(self):
        with open(self.server_log) as f:
            return re.findall(r"method=(\w+)", f.read())

    # ---- input --------------------------------------------------------------------------

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], check=True, env=dict(os.environ, DISPLAY=self.display))

    def click(self, rect, count=1, at=None):
        x, y = at if at else (rect[0] + rect[2] // 2, rect[1] + rect[3] // 2)
        self.xdotool("mousemove", str(x), str(y))
        self.xdotool("click", "--repeat", str(count), "--delay", "120", "1")

    def key(self, *keys):
        self.xdotool("key", "--delay", "60", *keys)

    def type(self, text):
        self.xdotool("type", "--delay", "60", text)

    def screenshot(self, name):
        """With GER17900_GUI_SHOTS=FOLDER, saves the whole display as FOLDER/NAME.png."""
        folder = os.environ.get("GER17900_GUI_SHOTS")
        if folder:
            os.makedirs(folder, exist_ok=True)
            save_display_png(self.display, os.path.join(folder, name + ".png"))

    # ---- steps the scenarios share ------------------------------------------------------

    def enter_header(self, company="1", year="2019"):
        self.type(company)
        self.key("Tab")
        self.wait("the focus in Referência", lambda: self.active() == "medRef")
        self.type(year)
        self.key("Tab")
        self.wait("the lines of %s/%s" % (company, year),
                  lambda: self.active() == "dbgPadrao" and len(self.grid()["rows"]) > 10)

    def click_cell(self, code, column, name="dbgPadrao"):
        self.click(self.cell_rect(code, column, name))
        self.wait("the cell of %s, column %d" % (code, column + 1),
                  lambda: self.grid(name)["focused"] and self.grid(name)["current"][1] == column and
                  (code is None or self.grid(name)["rows"][self.grid(name)["current"][0]]["cells"][0] == str(code)))

    def pick(self, entry, name="dbgPadrao"):
        """Clicks an entry of the open list."""
        g = self.wait("the list open", lambda: self.grid(name)["list"]["open"] and self.grid(name))
        for e in g["list"]["entries"]:
            if e["text"] == entry:
                self.click(e["rect"])
                self.wait("the list closed", lambda: not self.grid(name)["list"]["open"])
                return
        raise Failure("no entry %r in %r" % (entry, [e["text"] for e in g["list"]["entries"]]))

    def no_message(self):
        w = self.window_with("message")
        if w:
            raise Failure("a message is shown: " + w["message"]["text"])

    def message(self):
        return self.wait("a message", lambda: self.window_with("message"))["message"]

    def answer(self, text):
        m = self.message()
        for b in m["buttons"]:
            if b["text"].replace("&", "") == text:
                self.click(b["rect"])
                self.wait("the message gone", lambda: not self.window_with("message"))
                return m["text"]
        raise Failure("no button %r on %r" % (text, m))

    def line(self, code, year="2019", company="01"):
        rows = self.sql("SELECT IDTIPO, VRREGY672EMPR FROM Y672EMPR WHERE CDEMPRESA = '%s' AND CDREGY672 = %d "
                        "AND DTREFERENCIA LIKE '%s-12-31%%'" % (company, code, year))
        return rows[0] if rows else None


def save_display_png(display, path):
    """The root window of an X display as a PNG (libX11 through ctypes, zlib for the file)."""
    import ctypes
    import struct
    import zlib
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.c_void_p
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]

    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise Failure("cannot open display " + display + " for a screenshot")
    try:
        width, height = 1280, 800
        image = ctypes.cast(x11.XGetImage(dpy, x11.XDefaultRootWindow(dpy), 0, 0, width, height, 0xFFFFFFFF, 2),
                            ctypes.POINTER(XImage)).contents
        stride = image.bytes_per_line
        raw = ctypes.string_at(image.data, stride * height)
        rows = bytearray()
        for y in range(height):
            line = raw[y * stride:y * stride + width * 4]
            rows.append(0)
            rgb = bytearray(width * 3)
            rgb[0::3] = line[2::4]
            rgb[1::3] = line[1::4]
            rgb[2::3] = line[0::4]
            rows += rgb
    finally:
        x11.XCloseDisplay(dpy)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


# ---- scenarios --------------------------------------------------------------------------


def type_picked_from_the_list_with_mouse_and_keyboard(s):
    s.enter_header()
    # The mouse: line 5's type from its list, then its value typed; moving down saves it.
    s.click_cell(5, 2)
    s.click(s.grid()["editor"]["rect"])
    s.pick("Valor")
    s.click_cell(5, 3)
    s.type("1234,56")
    s.key("Down")
    s.wait("line 5 stored as Valor 1234.56", lambda: s.line(5) == ("V", 1234.56))
    # The keyboard: line 7's list opened with Alt+Down, Down from "Não utilizado", Enter.
    s.click_cell(7, 2)
    s.key("alt+Down")
    s.wait("the list open", lambda: s.grid()["list"]["open"])
    s.key("Down", "Return")
    s.wait("the type shown", lambda: s.cell(7, 2) == "Saldo de Conta Contábil")
    s.key("Down")
    s.wait("line 7 stored as C", lambda: s.line(7) == ("C", 0.0))
    s.no_message()


def value_of_a_choice_line_picked_from_its_list(s):
    s.enter_header()
    # Line 18 from 2019 on takes its value from a list of 1 to 8, each with its meaning;
    # a typed digit of the list picks it, and no editor opens.
    s.click_cell(18, 2)
    s.key("F4")
    s.pick("Valor")
    s.click_cell(18, 3)
    s.type("7")
    s.wait("the value cell's list", lambda: s.grid()["editor"]["kind"] == "list")
    s.wait("the typed digit picked", lambda: s.cell(18, 3) == "7")
    if s.grid()["editor"]["open"]:
        raise Failure("a typed digit opened the choice line's editor")
    s.click(s.grid()["editor"]["rect"])
    s.pick("3 \u2013 Arbitramento \u2013 70% do Maior Preço de Venda")
    s.wait("the choice shown", lambda: s.cell(18, 3) == "3")
    s.key("Up")
    s.wait("line 18 stored as Valor 3", lambda: s.line(18) == ("V", 3.0))
    s.no_message()


def confirm_takes_the_value_still_being_typed(s):
    s.enter_header()
    s.click_cell(5, 2)
    s.click(s.grid()["editor"]["rect"])
    s.pick("Valor")
    s.click_cell(5, 3)
    s.type("1234,56")
    s.key("Down")
    s.wait("line 5 stored", lambda: s.line(5) == ("V", 1234.56))
    # The button, with the editor still open.
    s.click_cell(5, 3)
    s.type("999,99")
    s.wait("the editor open", lambda: s.grid()["editor"]["text"] == "999,99")
    s.click(s.action("sbtConfirmar")["rect"])
    s.wait("999.99 stored", lambda: s.line(5) == ("V", 999.99))
    # The Registro menu (Alt+R opens it on its first enabled entry), with the editor open.
    s.type("888,88")
    s.wait("the editor open", lambda: s.grid()["editor"]["text"] == "888,88")
    s.key("alt+r")
    menu = s.wait("the Registro menu", lambda: s.window_with("menu"))["menu"]
    confirm = [a for a in menu if a["name"] == "sbtConfirmar"][0]
    if not confirm["enabled"] or confirm["shortcut"] != "Ctrl+S":
        raise Failure("Confirmar in the menu: %r" % confirm)
    s.click(confirm["rect"])
    s.wait("888.88 stored", lambda: s.line(5) == ("V", 888.88))
    # A text the value refuses keeps the editor open with it and nothing is sent.
    before = len(s.calls())
    s.type("12x")
    s.key("ctrl+s")
    text = s.answer("OK")
    if text != 'Valor: "12x" não é um número válido (use 1.234,56).':
        raise Failure("message: %r" % text)
    s.wait("the editor still open with the text", lambda: s.grid()["editor"]["text"] == "12x")
    if s.line(5) != ("V", 888.88) or len(s.calls()) != before:
        raise Failure("the refused text reached the server")


def accounts_confirm_takes_the_code_still_being_typed(s):
    s.enter_header()
    s.click_cell(7, 2)
    s.click(s.grid()["editor"]["rect"])
    s.pick("Saldo de Conta Contábil")
    s.key("Down")
    s.wait("line 7 stored as C", lambda: s.line(7) == ("C", 0.0))
    seq = s.sql("SELECT NRSEQUENCIAL FROM Y672EMPR WHERE CDEMPRESA = '01' AND CDREGY672 = 7 "
                "AND DTREFERENCIA LIKE '2019-12-31%'")[0][0]
    s.click_cell(7, 1)
    tabs = s.wait("the accounts page enabled", lambda: [t for t in s.widget("pgcPadraoAbas")["tabs"]
                                                         if t["text"] == "Contas Contábeis" and t["enabled"]])
    s.click(tabs[0]["rect"])
    s.wait("the accounts page", lambda: s.action("sbtIncluir")["enabled"])
    s.click(s.action("sbtIncluir")["rect"])
    s.wait("a new account row", lambda: len(s.grid("dbgContas")["rows"]) == 1)
    s.click_cell(None, 0, "dbgContas")
    s.type("111010001")
    s.wait("the code in the editor", lambda: s.grid("dbgContas")["editor"]["text"] == "111010001")
    s.click(s.action("sbtConfirmar")["rect"])
    s.wait("the account stored", lambda: s.sql(
        "SELECT CDCONTCTBL FROM CONTY672EMPR WHERE NRSEQY672EMPR = %s" % seq) == [("111010001",)])
    s.wait("its name shown", lambda: s.grid("dbgContas")["rows"][0]["cells"][1] == "Caixa Geral")
    s.no_message()


def maximize_and_restore_keep_the_lines(s):
    s.enter_header()
    s.click_cell(5, 2)
    rows = [r["cells"] for r in s.grid()["rows"]]
    calls = len(s.calls())
    sub = s.main_window()["subwindows"][0]
    s.click(sub["titleBar"], count=2)  # a double click on the title bar maximises
    s.wait("the window maximised", lambda: s.main_window()["subwindows"][0]["state"] == "maximized")
    restore = s.wait("the restore button", lambda: [m["restoreButton"] for m in s.main_window()["menubars"]
                                                    if "restoreButton" in m])[0]
    s.click(restore)
    s.wait("the window restored", lambda: s.main_window()["subwindows"][0]["state"] == "normal")
    s.wait("the focus back in the grid", lambda: s.active() == "dbgPadrao" and s.grid()["focused"])
    # Maximised, the main window made larger, restored: the screen fills the main window again.
    s.click(s.main_window()["subwindows"][0]["titleBar"], count=2)
    s.wait("the window maximised again", lambda: s.main_window()["subwindows"][0]["state"] == "maximized")
    s.xdotool("search", "--sync", "--onlyvisible", "--class", "ger17900-host", "windowsize", "1200", "760")
    s.wait("the main window larger", lambda: s.main_window()["rect"][2] == 1200)
    restore = s.wait("the restore button", lambda: [m["restoreButton"] for m in s.main_window()["menubars"]
                                                    if "restoreButton" in m])[0]
    s.click(restore)
    s.wait("the window restored to the whole area",
           lambda: s.main_window()["subwindows"][0]["state"] == "normal" and
           s.main_window()["subwindows"][0]["rect"] == s.main_window()["mdiArea"])
    s.screenshot("restore-fills-the-area")
    s.wait("the focus back in the grid", lambda: s.active() == "dbgPadrao" and s.grid()["focused"])
    now = [r["cells"] for r in s.grid()["rows"]]
    if now != rows:
        raise Failure("the lines changed: %r" % now)
    if len(s.calls()) != calls:
        raise Failure("server calls: %r" % s.calls()[calls:])
    # And the screen goes on where it was.
    if s.grid()["current"][1] != 2 or s.grid()["rows"][s.grid()["current"][0]]["cells"][0] != "5":
        raise Failure("the current cell moved: %r" % s.grid()["current"])
    s.click(s.grid()["editor"]["rect"])
    s.pick("Valor")
    s.click_cell(5, 3)
    s.type("10")
    s.key("Down")
    s.wait("line 5 stored", lambda: s.line(5) == ("V", 10.0))


def click_into_a_filled_header_edit_and_type_over(s):
    s.enter_header()
    # A click at the start of the filled year, then typing over it.
    year = s.widget("medRef")
    s.click(year["rect"], at=(year["rect"][0] + 3, year["rect"][1] + year["rect"][3] // 2))
    s.wait("the caret at the start of Referência",
           lambda: s.active() == "medRef" and s.widget("medRef")["cursor"] == 0)
    s.type("2018")
    s.wait("2018 typed", lambda: s.widget("medRef")["text"] == "2018")
    # The same in Empresa, clicked past its end: the caret goes on its last digit.
    company = s.widget("medCdEmpresa")
    s.click(company["rect"], at=(company["rect"][0] + company["rect"][2] - 3,
                                 company["rect"][1] + company["rect"][3] // 2))
    s.wait("the caret on the last digit of Empresa",
           lambda: s.active() == "medCdEmpresa" and s.widget("medCdEmpresa")["cursor"] == 1)
    s.type("2")
    s.wait("02 typed", lambda: s.widget("medCdEmpresa")["text"] == "02")
    s.key("Return")  # Enter moves on as Tab does
    s.wait("the focus in Referência", lambda: s.active() == "medRef")
    s.key("Return")
    s.wait("company 02's lines of 2018",
           lambda: s.active() == "dbgPadrao" and "Empresa 02" in s.main_window()["status"] and
           "2018" in s.main_window()["status"])
    s.click_cell(5, 2)
    s.click(s.grid()["editor"]["rect"])
    s.pick("Valor")
    s.click_cell(5, 3)
    s.type("5")
    s.key("Down")
    s.wait("company 02's line 5 of 2018 stored", lambda: s.line(5, "2018", "02") == ("V", 5.0))
    s.no_message()


# ---- the keyboard alone -------------------------------------------------------------------


def keyboard_header(s, company, year):
    """Company and year typed, Tab out of each: the focus lands on the grid."""
    s.type(company)
    s.key("Tab")
    s.wait("the focus in Referência", lambda: s.active() == "medRef")
    s.type(year)
    s.key("Tab")
    s.wait("the lines of %s/%s with the focus on the grid" % (company, year),
           lambda: s.active() == "dbgPadrao" and s.grid()["focused"] and len(s.grid()["rows"]) > 10 and
           ("Referência " + year) in s.main_window()["status"])


def current_code(s):
    g = s.grid()
    return g["rows"][g["current"][0]]["cells"][0]


def at(s, code, column):
    s.wait("line %s, column %d" % (code, column + 1),
           lambda: current_code(s) == str(code) and s.grid()["current"][1] == column)


def keyboard_method_of_2019(s):
    keyboard_header(s, "1", "2019")
    s.screenshot("kbd-2019-1-loaded")
    # Ctrl+End: the last line, 18, the method; Home then Right twice: its Tipo cell.
    s.key("ctrl+End", "Home", "Right", "Right")
    at(s, 18, 2)
    s.key("F4")
    s.wait("the type list open", lambda: s.grid()["list"]["open"])
    s.screenshot("kbd-2019-2-type-list")
    s.key("Down", "Down", "Return")
    s.wait("Valor picked", lambda: s.cell(18, 2) == "Valor")
    s.key("Right")
    at(s, 18, 3)
    # Alt+Down opens the method list with what each number means.
    s.key("alt+Down")
    g = s.wait("the method list open", lambda: s.grid()["list"]["open"] and s.grid())
    if [e["text"][:1] for e in g["list"]["entries"]] != list("12345678"):
        raise Failure("the method list is %r" % [e["text"] for e in g["list"]["entries"]])
    s.key("Down", "Down", "Down")
    s.screenshot("kbd-2019-3-method-list")
    s.key("Return")
    s.wait("a method picked", lambda: not s.grid()["list"]["open"] and s.cell(18, 3) not in ("", " "))
    picked = s.cell(18, 3)
    s.key("Up")
    s.wait("line 18 of 2019 stored as Valor %s" % picked, lambda: s.line(18) == ("V", float(picked)))
    # Line 17 offers no list: its value is typed.
    at(s, 17, 3)
    s.wait("no list on line 17", lambda: s.grid()["editor"]["kind"] != "list")
    s.screenshot("kbd-2019-4-stored")
    s.no_message()


def keyboard_method_of_2018(s):
    keyboard_header(s, "1", "2018")
    # Line 20 of 2018 is the method (1 to 8); a typed digit of the list picks it.
    s.key("ctrl+End", "Home", "Right", "Right")
    at(s, 20, 2)
    s.key("Return")
    s.wait("the type list open", lambda: s.grid()["list"]["open"])
    s.key("Down", "Down", "Return")
    s.wait("Valor picked", lambda: s.cell(20, 2) == "Valor")
    s.key("Right")
    at(s, 20, 3)
    s.key("6")
    s.wait("6 picked", lambda: s.cell(20, 3) == "6")
    s.key("Up")
    s.wait("line 20 of 2018 stored as Valor 6", lambda: s.line(20, "2018") == ("V", 6.0))
    # On line 19 (Alíquota Reduzida) no list is offered.
    at(s, 19, 3)
    s.key("F4")
    time.sleep(0.3)
    if s.grid()["list"]["open"]:
        raise Failure("line 19 offered a list")
    s.no_message()


def keyboard_regime_and_method_of_2015(s):
    keyboard_header(s, "1", "2015")
    # Line 20 of 2015: the regime, by its type (Livro Caixa, Competência); its value closed.
    s.key("ctrl+End", "Up", "Home", "Right", "Right")
    at(s, 20, 2)
    s.key("Return")
    g = s.wait("the type list open", lambda: s.grid()["list"]["open"] and s.grid())
    offered = [e["text"] for e in g["list"]["entries"]]
    if offered != ["Não utilizado", "Livro Caixa", "Competência"]:
        raise Failure("line 20's type list of 2015 is %r" % offered)
    s.screenshot("kbd-2015-1-regime-list")
    s.key("Down", "Return")
    s.wait("Competência picked", lambda: s.cell(20, 2) == "Competência")
    s.key("Right", "F4")
    time.sleep(0.3)
    if s.grid()["list"]["open"] or s.grid()["editor"]["kind"] != "none":
        raise Failure("line 20's value cell of 2015 opened")
    # Down: line 21, the method (1 to 3), and line 20 is stored.
    s.key("Down")
    at(s, 21, 3)
    s.wait("line 20 of 2015 stored as Competência", lambda: s.line(20, "2015") == ("O", 0.0))
    s.key("F4")
    g = s.wait("the method list open", lambda: s.grid()["list"]["open"] and s.grid())
    if [e["text"][:1] for e in g["list"]["entries"]] != ["1", "2", "3"]:
        raise Failure("line 21's list of 2015 is %r" % [e["text"] for e in g["list"]["entries"]])
    s.screenshot("kbd-2015-2-method-list")
    s.key("Escape")
    s.wait("the list closed", lambda: not s.grid()["list"]["open"])
    s.key("2")
    s.wait("2 picked", lambda: s.cell(21, 3) == "2")
    s.key("Up")
    s.wait("line 21 of 2015 stored as Valor 2", lambda: s.line(21, "2015") == ("V", 2.0))
    s.screenshot("kbd-2015-3-stored")
    s.no_message()


def tabs(s):
    return s.widget("pgcPadraoAbas")["tabs"]


def keyboard_pages_and_header(s):
    keyboard_header(s, "1", "2015")
    # Line 7 of 2015 is a balance of accounts: the accounts page opens by Ctrl+Tab.
    s.key("ctrl+Home")
    at(s, 2, 0)
    s.key(*["Down"] * 5)
    at(s, 7, 0)
    s.key("ctrl+Tab")
    s.wait("the accounts page, the focus on its grid",
           lambda: tabs(s)[1]["current"] and s.active() == "dbgContas")
    s.screenshot("kbd-pages-1-accounts")
    s.key("ctrl+Prior")
    s.wait("the lines page again", lambda: tabs(s)[0]["current"] and s.active() == "dbgPadrao")
    s.key("ctrl+Next")
    s.wait("the accounts page by Ctrl+PgDn", lambda: tabs(s)[1]["current"] and s.active() == "dbgContas")
    s.key("ctrl+shift+Tab")
    s.wait("the lines page by Ctrl+Shift+Tab", lambda: tabs(s)[0]["current"] and s.active() == "dbgPadrao")
    s.key("alt+t")
    s.wait("the accounts page by Alt+T", lambda: tabs(s)[1]["current"] and s.active() == "dbgContas")
    s.key("alt+d")
    s.wait("the lines page by Alt+D", lambda: tabs(s)[0]["current"] and s.active() == "dbgPadrao")
    # Alt+F: Referência; Alt+E: Empresa.
    s.key("alt+f")
    s.wait("the focus in Referência by Alt+F", lambda: s.active() == "medRef")
    s.key("alt+e")
    s.wait("the focus in Empresa by Alt+E", lambda: s.active() == "medCdEmpresa")
    s.screenshot("kbd-pages-2-header")
    s.no_message()


def keyboard_pending_send_after_the_server_comes_back(s):
    keyboard_header(s, "1", "2015")
    s.stop_server()
    # Line 17's stored value typed over; moving up sends it and gets no answer.
    s.key("ctrl+End", "Up", "Up", "Up", "Up", "End")
    at(s, 17, 3)
    s.type("4321")
    s.key("Up")
    text = s.message()["text"]
    s.screenshot("kbd-pending-1-no-answer")
    s.key("Return")
    s.wait("the message gone", lambda: not s.window_with("message"))
    s.wait("the change pending in the status bar", lambda: "pendente" in s.main_window()["status"])
    if s.action("sbtEnviar")["text"] != "Enviar alterações pendentes" or not s.action("sbtEnviar")["enabled"]:
        raise Failure("no send command while a change is pending: %r" % s.action("sbtEnviar"))
    s.screenshot("kbd-pending-2-pending")
    s.restart_server()
    s.key("ctrl+s")
    s.wait("line 17 of 2015 stored by Ctrl+S", lambda: s.line(17, "2015") == ("V", 4321.0))
    s.wait("nothing pending", lambda: "pendente" not in s.main_window()["status"])
    s.screenshot("kbd-pending-3-sent")
    s.no_message()
    if "pendente" not in text and "gravad" not in text:
        raise Failure("the failed send said %r" % text)


def keyboard_cancel_a_save_that_hangs(s, by_click=False):
    keyboard_header(s, "1", "2015")
    # The server stops answering (its process held): the save of line 17 waits.
    s.server.send_signal(signal.SIGSTOP)
    try:
        s.key("ctrl+End", "Up", "Up", "Up", "Up", "End")
        at(s, 17, 3)
        s.type("777")
        s.key("Up")
        s.wait("the busy box with Cancelar", lambda: (s.widget("btnCancelarEspera") or {}).get("rect") and
               s.window_with("widgets") and any(w["name"] == "btnCancelarEspera" for w in s.probe()["windows"]
                                                 for w in w["widgets"]))
        s.screenshot("kbd-cancel-1-busy")
        if by_click:
            s.click(s.widget("btnCancelarEspera")["rect"])
        else:
            s.key("Escape")
        text = s.message()["text"]
        s.screenshot("kbd-cancel-2-pending")
        s.key("Return")
        s.wait("the change pending", lambda: "pendente" in s.main_window()["status"])
    finally:
        s.server.send_signal(signal.SIGCONT)
    if "pendente" not in text:
        raise Failure("the cancelled save said %r" % text)
    s.key("ctrl+s")
    s.wait("line 17 of 2015 stored by Ctrl+S", lambda: s.line(17, "2015") == ("V", 777.0))
    s.no_message()


SCENARIOS = {
    "TypePickedFromTheListWithMouseAndKeyboard": type_picked_from_the_list_with_mouse_and_keyboard,
    "ValueOfAChoiceLinePickedFromItsList": value_of_a_choice_line_picked_from_its_list,
    "ConfirmTakesTheValueStillBeingTyped": confirm_takes_the_value_still_being_typed,
    "AccountsConfirmTakesTheCodeStillBeingTyped": accounts_confirm_takes_the_code_still_being_typed,
    "MaximizeAndRestoreKeepTheLines": maximize_and_restore_keep_the_lines,
    "ClickIntoAFilledHeaderEditAndTypeOver": click_into_a_filled_header_edit_and_type_over,
    "KeyboardOnlyMethodOf2019": keyboard_method_of_2019,
    "KeyboardOnlyMethodOf2018": keyboard_method_of_2018,
    "KeyboardOnlyRegimeAndMethodOf2015": keyboard_regime_and_method_of_2015,
    "KeyboardOnlyPagesAndHeader": keyboard_pages_and_header,
    "KeyboardOnlyPendingSendAfterTheServerComesBack": keyboard_pending_send_after_the_server_comes_back,
    "KeyboardOnlyCancelASaveThatHangs": keyboard_cancel_a_save_that_hangs,
    "CancelarClickedOnTheBusyBox": lambda s: keyboard_cancel_a_save_that_hangs(s, by_click=True),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--keep", action="store_true", help="keep the working folder")
    parser.add_argument("scenario", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(SCENARIOS))
        return 0
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            print("acceptance: %s is missing (scripts/deps.sh installs it)" % tool, file=sys.stderr)
            return 1
    if args.scenario not in SCENARIOS:
        print("acceptance: unknown scenario %r (--list)" % args.scenario, file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="ger17900-gui-")
    session = Session(os.path.abspath(args.bin), work)
    status = 0
    try:
        session.start()
        SCENARIOS[args.scenario](session)
        print("%s: passed" % args.scenario)
    except Failure as failure:
        print("%s: FAILED: %s" % (args.scenario, failure), file=sys.stderr)
        status = 1
    finally:
        session.stop()
        if status != 0:
            for name in ("host.log", "server.log"):
                path = os.path.join(work, name)
                if os.path.exists(path):
                    with open(path) as f:
                        print("---- %s (end) ----\n%s" % (name, f.read()[-3000:]), file=sys.stderr)
        if args.keep or status != 0:
            print("acceptance: working folder kept: " + work, file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
