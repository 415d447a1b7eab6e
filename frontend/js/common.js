// Helpers shared by both pages: calling the program's bridge, building elements and formatting.
// In the desktop window the bridge is the window's object `window.vextora`; served by the team
// server to a browser, the same operations go over HTTP (see "The team server" below).
// Every text that comes from the program, a feedback file, the model or the user is set as
// textContent through el(); no page script ever parses a string as markup.
"use strict";
window.Vx = window.Vx || {};

(function (Vx) {
  const NOT_SIGNED_IN = "Not signed in.";

  function hasWindowBridge() {
    return typeof window.vextora === "object" && window.vextora !== null;
  }

  // Served by the team server: a page of http(s) without the window's bridge.
  function isServed() {
    return !hasWindowBridge() && (window.location.protocol === "http:" || window.location.protocol === "https:");
  }
  Vx.isServed = isServed;

  Vx.hasBridge = function () {
    return hasWindowBridge() || isServed();
  };

  // Calls one bridge operation with positional arguments. Resolves to its JSON result, or to
  // `fallback` when the bridge lacks the operation or the call fails: the page never sees a
  // rejected promise, as the program never lets a failure reach it either.
  Vx.call = async function (operation, args, fallback) {
    if (isServed()) {
      try {
        return await callServer(operation, args || [], fallback);
      } catch (error) {
        console.error(operation + " failed: " + error);
        return fallback;
      }
    }
    if (!hasWindowBridge() || typeof window.vextora[operation] !== "function") return fallback;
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

  // ---- The team server ------------------------------------------------------------------------
  // POST /api/OPERATION with the arguments as a JSON array answers the operation's result. The
  // session lives in an HttpOnly cookie; every call but the sign-in carries the session's token in
  // X-CSRF-Token, kept for the tab in sessionStorage (a new tab asks GET /api/session for it). What
  // the window's dialogs did, the browser does: a file picker and POST /upload for an upload, a
  // download of the link an export answers; an analysis runs as a job of the server, followed here
  // until it ends, so the page receives what the window's analyze_file answers.
  const CSRF_KEY = "vextora.csrf";
  const JOB_POLL_MS = 1000;

  async function csrfToken(fresh) {
    let token = fresh ? "" : window.sessionStorage.getItem(CSRF_KEY) || "";
    if (!token) {
      const answer = await fetch("/api/session", { credentials: "same-origin", cache: "no-store" });
      if (!answer.ok) return "";
      const session = await answer.json();
      token = typeof session.csrf_token === "string" ? session.csrf_token : "";
      window.sessionStorage.setItem(CSRF_KEY, token);
    }
    return token;
  }

  // The sign-in page's questions, answered before any session exists: they carry no token, so
  // the page does not ask GET /api/session for one that cannot be there.
  const BEFORE_SIGN_IN = ["needs_first_account", "get_sign_in_wait"];

  // Posts with the session's token, asking for a fresh one once when the server refuses it.
  // Without `withToken` (the sign-in page's questions) it posts once, with no token.
  async function post(path, body, json, withToken) {
    let answer = null;
    for (const fresh of [false, true]) {
      const headers = withToken === false ? {} : { "X-CSRF-Token": await csrfToken(fresh) };
      if (json) headers["Content-Type"] = "application/json";
      answer = await fetch(path, { method: "POST", credentials: "same-origin", cache: "no-store", headers: headers, body: body });
      if (answer.status !== 403 || withToken === false) break;
      const refusal = await answer.clone().json().catch(function () { return {}; });
      if (!/X-CSRF-Token/.test(String(refusal.error))) break;
    }
    return answer;
  }

  // The answer's JSON; a refusal (401, 403, 404, 413) becomes the operation's own kind of failure.
  async function resultOf(answer, fallback) {
    const body = await answer.json().catch(function () { return null; });
    if (answer.ok) return body;
    const why = isObject(body) && typeof body.error === "string" ? body.error : "The server answered " + answer.status + ".";
    if (answer.status === 401 && !/signinlogin\.html$/.test(window.location.pathname)) {
      window.sessionStorage.removeItem(CSRF_KEY);
      return isObject(fallback) && "status" in fallback ? { status: "error", message: NOT_SIGNED_IN } : (Vx.goToSignIn(), fallback);
    }
    return isObject(fallback) && "status" in fallback ? { status: "error", message: why } : fallback;
  }

  // The picker's input stays in the page, hidden, while it is open, so that WebDriver (the browser
  // tests) can hand it a file as a person's dialog would; it leaves once a file is chosen or not.
  function chooseFile() {
    return new Promise(function (resolve) {
      const input = document.createElement("input");
      input.type = "file";
      input.accept = ".csv,.json,text/csv,application/json";
      input.hidden = true;
      const finish = function (file) {
        input.remove();
        resolve(file);
      };
      input.addEventListener("change", function () { finish(input.files && input.files[0] ? input.files[0] : null); });
      input.addEventListener("cancel", function () { finish(null); });
      document.body.append(input);
      input.click();
    });
  }

  function download(link) {
    const anchor = document.createElement("a");
    anchor.href = link;
    anchor.download = "";
    anchor.hidden = true;
    document.body.append(anchor);
    anchor.click();
    anchor.remove();
  }

  function pause(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  async function followJob(queued, fallback) {
    for (;;) {
      await pause(JOB_POLL_MS);
      const job = await resultOf(await post("/api/get_job", JSON.stringify([queued.job_id]), true), null);
      if (!isObject(job)) return fallback;
      if (job.state !== "queued" && job.state !== "running") return isObject(job.result) ? job.result : fallback;
    }
  }

  async function callServer(operation, args, fallback) {
    if (operation === "upload_csv") {
      const file = await chooseFile();
      if (!file) return { status: "cancelled" };
      const form = new FormData();
      form.append("file", file, file.name);
      return resultOf(await post("/upload", form, false), fallback);
    }
    if (operation === "login") {
      const answer = await fetch("/api/login", { method: "POST", credentials: "same-origin", cache: "no-store",
        headers: { "Content-Type": "application/json" }, body: JSON.stringify(args) });
      const body = await answer.json().catch(function () { return null; });
      if (!answer.ok || !isObject(body) || typeof body.csrf_token !== "string") return false;
      window.sessionStorage.setItem(CSRF_KEY, body.csrf_token);
      return "index.html";
    }
    const withToken = BEFORE_SIGN_IN.indexOf(operation) < 0;
    const result = await resultOf(await post("/api/" + operation, JSON.stringify(args), true, withToken), fallback);
    if (operation === "logout") window.sessionStorage.removeItem(CSRF_KEY);
    if (isObject(result) && result.status === "queued" && typeof result.job_id === "string") return followJob(result, fallback);
    if (isObject(result) && result.status === "success" && typeof result.download === "string") {
      download(result.download);
      if (isObject(result.export)) result.export.path = result.export.filename;
    }
    return result;
  }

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
