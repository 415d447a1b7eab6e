#!/usr/bin/python3
"""Opens a page of the desktop window in WebKitGTK with the stand-in bridge and takes a picture.

The stand-in (dev/mock-bridge.js) is injected at document start, as the program injects its
real bridge, so the pages run unchanged under the same engine and Content-Security-Policy.
Needs Debian's python3-gi, gir1.2-webkit2-4.1 and xvfb; not part of the shipped program.

  xvfb-run -a frontend/dev/shoot.py frontend/index.html /tmp/dashboard.png --scenario data \
      --step "document.getElementById('nav-settings').click()" --wait 800

Each --step is evaluated in the page after the previous wait; its value is printed. A step
"until:EXPR" waits (10 s at most) until EXPR is true; a step "expect:EXPR" fails the run
(exit status 1) unless EXPR becomes true within 5 s. Console messages of the page (a refused
script, say) are printed as they come.
"""
import argparse
import json
import pathlib
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, GLib, Gtk, WebKit2  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("page")
    parser.add_argument("output")
    parser.add_argument("--scenario", default="data")
    parser.add_argument("--option", action="append", default=[], help="mock option key=value")
    parser.add_argument("--size", default="1200x800")
    parser.add_argument("--wait", type=int, default=1200, help="milliseconds after load and after each step")
    parser.add_argument("--step", action="append", default=[])
    args = parser.parse_args()

    width, height = (int(v) for v in args.size.split("x"))
    mock_options = {"scenario": args.scenario}
    for pair in args.option:
        key, _, value = pair.partition("=")
        mock_options[key] = json.loads(value) if value[:1] in "0123456789[{tf" else value
    mock = (pathlib.Path(__file__).parent / "mock-bridge.js").read_text(encoding="utf-8")
    prelude = "window.__vextoraMock = " + json.dumps(mock_options) + ";\n"

    content = WebKit2.UserContentManager()
    content.add_script(WebKit2.UserScript.new(
        prelude + mock, WebKit2.UserContentInjectedFrames.TOP_FRAME,
        WebKit2.UserScriptInjectionTime.START, None, None))
    view = WebKit2.WebView.new_with_user_content_manager(content)
    view.get_settings().set_enable_write_console_messages_to_stdout(True)
    window = Gtk.Window()
    window.set_decorated(False)
    window.set_default_size(width, height)
    window.move(0, 0)
    window.add(view)
    window.show_all()

    steps = list(args.step)
    state = {"started": False, "status": 0}

    def finish():
        pixbuf = Gdk.pixbuf_get_from_window(window.get_window(), 0, 0, width, height)
        if pixbuf is None:
            print("no picture could be taken", file=sys.stderr)
            state["status"] = 1
        else:
            pixbuf.savev(args.output, "png", [], [])
            print("saved", args.output)
        Gtk.main_quit()

    def run_next():
        if not steps:
            finish()
            return False
        script = steps.pop(0)
        if script.startswith("until:"):
            return wait_until(script[len("until:"):], 100, "until")
        if script.startswith("expect:"):
            return wait_until(script[len("expect:"):], 50, "expect")

        def done(source, result):
            try:
                value = view.evaluate_javascript_finish(result)
                print("step:", value.to_string() if value is not None else "undefined")
            except GLib.Error as error:
                print("step failed:", error.message)
                state["status"] = 1
            GLib.timeout_add(args.wait, run_next)

        view.evaluate_javascript(script, -1, None, None, None, done)
        return False

    # Polls a condition every 100 ms; a condition still false after the last try fails the run.
    def wait_until(condition, tries_left, kind):
        def done(source, result):
            try:
                value = view.evaluate_javascript_finish(result)
                met = value is not None and value.to_boolean()
            except GLib.Error:
                met = False
            if met or tries_left <= 0:
                print(kind + ":", "ok" if met else "FAILED", condition)
                if not met:
                    state["status"] = 1
                GLib.timeout_add(args.wait if kind == "until" else 1, run_next)
            else:
                GLib.timeout_add(100, lambda: wait_until(condition, tries_left - 1, kind))

        view.evaluate_javascript("Boolean(" + condition + ")", -1, None, None, None, done)
        return False

    def on_load(_view, event):
        if event == WebKit2.LoadEvent.FINISHED and not state["started"]:
            state["started"] = True
            GLib.timeout_add(args.wait, run_next)

    view.connect("load-changed", on_load)
    view.load_uri(pathlib.Path(args.page).resolve().as_uri())
    GLib.timeout_add(120000, Gtk.main_quit)
    Gtk.main()
    return state["status"]


if __name__ == "__main__":
    sys.exit(main())
