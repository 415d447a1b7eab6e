// The activity log view: the program's newest entries (`get_activities`), refreshed on demand,
// and emptied with `clear_activities` after a confirmation.
"use strict";

(function (Vx) {
  const list = Vx.byId("activity-list");
  const empty = Vx.byId("activity-empty");
  const refreshButton = Vx.byId("activity-refresh-button");
  const clearButton = Vx.byId("activity-clear-button");

  // Entries the program wrote hold a message and a time; a page may have logged any value, and
  // a line of the file that was not JSON comes back with an empty time.
  function entryParts(entry) {
    if (Vx.isObject(entry) && Object.prototype.hasOwnProperty.call(entry, "message")) {
      return { message: Vx.panels.textOf(entry.message), time: Vx.panels.textOf(entry.time),
        topic: typeof entry.topic === "string" ? entry.topic : "",
        user: typeof entry.user === "string" ? entry.user : "" };
    }
    return { message: Vx.panels.textOf(entry), time: "", topic: "", user: "" };
  }

  const TROUBLE = /\b(fail|failed|failure|error|could not|cannot)\b/i;

  function render(entries) {
    list.replaceChildren.apply(list, entries.map(function (entry) {
      const parts = entryParts(entry);
      const message = Vx.el("span", { cls: "activity-message", text: parts.message });
      // An entry that names an issue by its id also says which issue that is.
      if (parts.topic) message.append(Vx.el("span", { cls: "activity-topic", text: parts.topic }));
      // On the team server, who did it.
      if (parts.user) message.append(Vx.el("span", { cls: "activity-user", text: "by " + parts.user }));
      return Vx.el("li", { cls: "activity" + (TROUBLE.test(parts.message) ? " activity-trouble" : "") }, [
        Vx.el("span", { cls: "activity-time tabular", text: parts.time }),
        message,
      ]);
    }));
    empty.hidden = entries.length > 0;
  }

  async function load() {
    Vx.setBusy(refreshButton, true);
    const entries = await Vx.call("get_activities", [], []);
    Vx.setBusy(refreshButton, false);
    render(Array.isArray(entries) ? entries : []);
  }

  async function clearLog() {
    const sure = await Vx.confirmAction(
      "Clear the activity log?",
      "Every entry is removed from the log file. This cannot be undone.",
      "Clear log");
    if (!sure) return;
    Vx.setBusy(clearButton, true);
    const result = await Vx.call("clear_activities", [], { status: "error", message: "The program did not answer." });
    Vx.setBusy(clearButton, false);
    if (Vx.isRefusal(result)) return Vx.goToSignIn();
    if (!Vx.isObject(result) || result.status !== "success") {
      Vx.toast("The log could not be cleared: " + Vx.panels.textOf(result && result.message), "error");
    }
    await load();
  }

  refreshButton.addEventListener("click", load);
  clearButton.addEventListener("click", clearLog);

  Vx.activity = { load: load };
})(window.Vx);
