// Helpers shared by both pages: calling the program's bridge, building elements and formatting.
// Every text that comes from the program, a feedback file, the model or the user is set as
// textContent through el(); no page script ever parses a string as markup.
"use strict";
window.Vx = window.Vx || {};

(function (Vx) {
  const NOT_SIGNED_IN = "Not signed in.";

  Vx.hasBridge = function () {
    return typeof window.vextora === "object" && window.vextora !== null;
  };

  // Calls one bridge operation with positional arguments. Resolves to its JSON result, or to
  // `fallback` when the bridge lacks the operation or the call fails: the page never sees a
  // rejected promise, as the program never lets a failure reach it either.
  Vx.call = async function (operation, args, fallback) {
    if (!Vx.hasBridge() || typeof window.vextora[operation] !== "function") return fallback;
    try {
      const result = await window.vextora[operation].apply(window.vextora, args || []);
      return result === undefined ? fallback : result;
    } catch (error) {
      console.error(operation + " failed: " + error);
      return fallback;
    }
  };

  // The program refuses every operation but the sign-in ones until a sign-in succeeded in this
  // process; actions then answer with this message.
  Vx.isRefusal = function (result) {
    return isObject(result) && result.status === "error" && result.message === NOT_SIGNED_IN;
  };

  Vx.goToSignIn = function () {
    window.location.href = "signinlogin.html";
  };

  function isObject(value) {
    return typeof value === "object" && value !== null && !Array.isArray(value);
  }
  Vx.isObject = isObject;

  // Builds an element. options: cls, text, title, id, type, attrs (plain attributes), data
  // (dataset entries), hidden, disabled. children: nodes or texts, appended in order.
  Vx.el = function (tag, options, children) {
    const node = document.createElement(tag);
    const o = options || {};
    if (o.cls) node.className = o.cls;
    if (o.id) node.id = o.id;
    if (o.text !== undefined && o.text !== null) node.textContent = String(o.text);
    if (o.title !== undefined && o.title !== null) node.title = String(o.title);
    if (o.type) node.type = o.type;
    if (o.hidden) node.hidden = true;
    if (o.disabled) node.disabled = true;
    if (o.attrs) for (const name of Object.keys(o.attrs)) node.setAttribute(name, String(o.attrs[name]));
    if (o.data) for (const name of Object.keys(o.data)) node.dataset[name] = String(o.data[name]);
    for (const child of children || []) {
      if (child === null || child === undefined || child === false) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  };

  Vx.byId = function (id) {
    return document.getElementById(id);
  };

  // A value the program sends as a number may arrive as text or be missing; show it as a whole
  // number with grouping, or an en dash when it is not a number at all.
  const integerFormat = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });
  Vx.formatInteger = function (value) {
    const number = Number(value);
    return Number.isFinite(number) ? integerFormat.format(Math.trunc(number)) : "–";
  };

  Vx.formatPercent = function (value) {
    const number = Number(value);
    return Number.isFinite(number) ? Vx.formatInteger(number) + "%" : "–";
  };

  function pad(n) {
    return String(n).padStart(2, "0");
  }

  // The registry keeps upload times in UTC (YYYY-MM-DD HH:MM:SS); people read local time.
  Vx.formatUtcStamp = function (text) {
    const match = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})$/.exec(String(text || ""));
    if (!match) return String(text || "");
    const date = new Date(Date.UTC(+match[1], +match[2] - 1, +match[3], +match[4], +match[5], +match[6]));
    return date.getFullYear() + "-" + pad(date.getMonth() + 1) + "-" + pad(date.getDate()) + " " +
      pad(date.getHours()) + ":" + pad(date.getMinutes());
  };

  // Whether the text is a day that exists, written YYYY-MM-DD (as the program reads dates).
  Vx.isDayText = function (text) {
    const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text));
    if (!match) return false;
    const date = new Date(Date.UTC(+match[1], +match[2] - 1, +match[3]));
    return date.getUTCFullYear() === +match[1] && date.getUTCMonth() === +match[2] - 1 && date.getUTCDate() === +match[3];
  };

  // Status words of issues; any other text a status may hold is shown as it is.
  const ISSUE_STATUS = {
    pending: "Open",
    in_progress: "In progress",
    resolved: "Resolved",
    dismissed: "Dismissed",
  };
  Vx.ISSUE_STATUS = ISSUE_STATUS;
  Vx.issueStatusLabel = function (status) {
    return Object.prototype.hasOwnProperty.call(ISSUE_STATUS, status) ? ISSUE_STATUS[status] : String(status);
  };

  Vx.setBusy = function (button, busy) {
    button.disabled = busy;
    button.classList.toggle("is-busy", busy);
    if (busy) button.setAttribute("aria-busy", "true");
    else button.removeAttribute("aria-busy");
  };
})(window.Vx);
