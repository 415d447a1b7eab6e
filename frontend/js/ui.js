// Small pieces of the dashboard page's interface: passing notices (toasts) and the
// confirmation dialog asked before anything is deleted or replaced.
"use strict";

(function (Vx) {
  const TOAST_MS = { ok: 6000, info: 6000, error: 12000 };
  const MAX_TOASTS = 3;

  // Shows a notice in the corner. kind: "ok", "info" or "error". action: optional
  // {label, run} for one button inside the notice.
  // A reason as the program words it, ready to end a sentence of the page: without its own full stop.
  Vx.reasonText = function (reason) {
    return String(reason || "").replace(/[.\s]+$/, "");
  };

  Vx.toast = function (text, kind, action) {
    const region = Vx.byId("toast-region");
    const tone = kind || "info";
    const close = Vx.el("button", { cls: "toast-close", type: "button", text: "×", attrs: { "aria-label": "Close" } });
    const body = Vx.el("div", { cls: "toast-body" }, [Vx.el("p", { cls: "toast-text", text: text })]);
    const toast = Vx.el("div", { cls: "toast toast-" + tone, attrs: { role: tone === "error" ? "alert" : "status" } }, [
      body, close,
    ]);
    if (action) {
      const button = Vx.el("button", { cls: "button button-small", type: "button", text: action.label });
      button.addEventListener("click", function () {
        toast.remove();
        action.run();
      });
      body.append(button);
    }
    close.addEventListener("click", function () {
      toast.remove();
    });
    region.append(toast);
    // A burst of notices keeps only the newest few, so that the file list stays in reach.
    while (region.children.length > MAX_TOASTS) region.firstElementChild.remove();
    setTimeout(function () {
      toast.remove();
    }, TOAST_MS[tone] || TOAST_MS.info);
    return toast;
  };

  // Asks before a destructive step. Resolves to true only when the user confirms.
  Vx.confirmAction = function (title, text, confirmLabel) {
    const dialog = Vx.byId("confirm-dialog");
    const ok = Vx.byId("confirm-ok-button");
    const cancel = Vx.byId("confirm-cancel-button");
    Vx.byId("confirm-title").textContent = title;
    Vx.byId("confirm-text").textContent = text;
    ok.textContent = confirmLabel || "Confirm";
    return new Promise(function (resolve) {
      function finish(answer) {
        ok.removeEventListener("click", onOk);
        cancel.removeEventListener("click", onCancel);
        dialog.removeEventListener("cancel", onCancel);
        if (dialog.open) dialog.close();
        resolve(answer);
      }
      function onOk() {
        finish(true);
      }
      function onCancel(event) {
        if (event) event.preventDefault();
        finish(false);
      }
      ok.addEventListener("click", onOk);
      cancel.addEventListener("click", onCancel);
      dialog.addEventListener("cancel", onCancel);
      dialog.showModal();
      cancel.focus();
    });
  };
})(window.Vx);
