// The dashboard page's controller: the file list and the selected file, which drives every
// panel; upload, analysis with its progress, deletion and exports; the status filter; the
// switch between the dashboard, the activity log and the settings.
"use strict";

(function (Vx) {
  const $ = Vx.byId;
  const SELECTED_KEY = "vextora-selected-file";
  const POLL_MS = 500;

  const state = {
    files: [],
    // Analyses made on the command line, which no upload holds: shown read-only, in the same
    // form as files ({id, filename, status, created_at, fromCommandLine, ...}).
    commandLine: [],
    selectedId: null,
    status: "",
    showAll: false,
    keySet: true,
    // Whether an analysis can run as the settings stand, and what to tell the user if not.
    engine: { ready: true, note: "" },
    // The analysis under way: {fileId, startedAt, ownCall}. ownCall is false for a run this
    // page found already running when it opened, whose end it learns from the progress.
    running: null,
    // The mode chosen in the estimate, by file id ("batches" or "topics"); a file not in it is
    // analysed in the mode of the settings.
    modes: {},
    pollTimer: null,
    // Each reload of the panels takes a number; an answer for an older number is dropped, so a
    // quick change of file or filter never shows another file's figures.
    generation: 0,
    // Why the last analysis of a file failed, by file id, as the bridge said it.
    failures: {},
    // The roles the column panel showed when it opened: {fileId, roles}; a difference at the
    // start of an analysis is a change the user has not confirmed yet.
    shownRoles: null,
    // LANGUAGE_WHITELIST as the settings page last said.
    whitelist: "en",
  };

  const STATUS_BADGE = {
    uploaded: ["Not analyzed", "badge-idle"],
    analyzing: ["Analyzing", "badge-busy"],
    analyzed: ["Analyzed", "badge-ok"],
    error: ["Failed", "badge-error"],
    cancelled: ["Cancelled", "badge-idle"],
  };

  const STAGES = {
    loading: "Reading the file",
    preprocessing: "Cleaning and filtering the texts",
    cache: "Reusing answers for texts analyzed before",
    deduplicating: "Merging near-duplicates",
    batching: "Grouping related texts",
    analyzing: "Asking the model",
    merging: "Merging the issues of all batches",
    scoring: "Scoring priorities",
    storing: "Saving the results",
    done: "Finishing",
  };

  function selectedFile() {
    const matches = function (f) { return f.id === state.selectedId; };
    return state.files.find(matches) || state.commandLine.find(matches) || null;
  }

  // The file and the status, with the other filters, the file compared with and the period of
  // the mentions over time (filters.js, trends.js).
  function filter() {
    const trend = { period: Vx.trends.period() };
    if (Vx.trends.reference()) trend.reference_date = Vx.trends.reference();
    return Object.assign({ file_id: state.selectedId || "" }, Vx.filters.params(state.status), trend);
  }

  function remember(id) {
    try {
      if (id) window.sessionStorage.setItem(SELECTED_KEY, id);
      else window.sessionStorage.removeItem(SELECTED_KEY);
    } catch (e) {
      // Without storage the page simply starts on the newest file.
    }
  }

  function remembered() {
    try {
      return window.sessionStorage.getItem(SELECTED_KEY);
    } catch (e) {
      return null;
    }
  }

  // ---- views ----------------------------------------------------------------------------------

  const VIEW_TITLES = { dashboard: "Dashboard", activity: "Activity log", settings: "Settings", users: "Users" };

  function showView(name) {
    document.title = "Vextora - " + VIEW_TITLES[name];
    for (const view of Object.keys(VIEW_TITLES)) {
      $("view-" + view).hidden = view !== name;
      const nav = $("nav-" + view);
      if (view === name) nav.setAttribute("aria-current", "page");
      else nav.removeAttribute("aria-current");
    }
    document.body.dataset.view = name;
    if (name === "activity") Vx.activity.load();
    if (name === "settings") Vx.settings.load();
    if (name === "users") Vx.users.load();
    if (name === "dashboard") {
      refreshKeyState();
      // After the page's first frame, once its boxes have their sizes.
      requestAnimationFrame(Vx.charts.refit);
    }
  }

  // ---- files ----------------------------------------------------------------------------------

  function fileBadge(file, running) {
    const status = running ? "analyzing" : file.status;
    const known = STATUS_BADGE[status] || [Vx.panels.textOf(status), "badge-idle"];
    return Vx.el("span", { cls: "badge " + known[1], text: known[0] });
  }

  // "200 rows · analysed 2026-12-15 14:02 · local engine": what the file holds and its latest analysis.
  function fileFacts(file) {
    const facts = [];
    // The command line's analyses are listed apart from their products' uploads.
    if (file.fromCommandLine && typeof file.product === "string") facts.push(file.product);
    if (Number.isFinite(Number(file.rows)) && file.rows !== undefined) {
      facts.push(Vx.formatInteger(file.rows) + (Number(file.rows) === 1 ? " row" : " rows"));
    }
    if (typeof file.analysed_at === "string") facts.push("analysed " + Vx.formatUtcStamp(file.analysed_at));
    if (typeof file.engine_label === "string") facts.push(file.engine_label.replace(/^the /, ""));
    return facts.join(" · ");
  }

  function fileButton(file, badge, when) {
    const facts = fileFacts(file);
    const button = Vx.el("button", {
      cls: "file-item",
      type: "button",
      title: Vx.panels.textOf(file.filename) + (facts ? "\n" + facts : ""),
      data: { fileId: file.id, status: Vx.panels.textOf(file.status) },
    }, [
      Vx.el("span", { cls: "file-name", text: Vx.panels.textOf(file.filename) }),
      Vx.el("span", { cls: "file-line" }, [badge, Vx.el("span", { cls: "file-when num", text: when })]),
      facts ? Vx.el("span", { cls: "file-facts", text: facts }) : null,
    ]);
    if (file.id === state.selectedId) button.setAttribute("aria-current", "true");
    return Vx.el("li", {}, [button]);
  }

  function renderFileList() {
    const list = $("file-list");
    // The uploads under their products, each product a heading with its own menu.
    const items = [];
    for (const group of Vx.products.groups(state.files)) {
      if (group.id) items.push(Vx.products.heading(group));
      for (const file of group.files) {
        const running = state.running && state.running.fileId === file.id;
        items.push(fileButton(file, fileBadge(file, running), Vx.formatUtcStamp(file.created_at)));
      }
    }
    list.replaceChildren.apply(list, items);
    list.hidden = state.files.length === 0;
    $("file-list-empty").hidden = state.files.length > 0;
    const cli = $("cli-file-list");
    cli.replaceChildren.apply(cli, state.commandLine.map(function (file) {
      return fileButton(file, Vx.el("span", { cls: "badge badge-idle", text: "Read-only" }), "");
    }));
    cli.hidden = state.commandLine.length === 0;
    $("cli-files-heading").hidden = state.commandLine.length === 0;
  }

  async function refreshFiles() {
    const answers = await Promise.all([Vx.call("get_files", [], []), Vx.call("get_command_line_analyses", [], []),
      Vx.products.load()]);
    const files = answers[0];
    state.files = Array.isArray(files) ? files.filter(Vx.isObject) : [];
    state.commandLine = (Array.isArray(answers[1]) ? answers[1].filter(Vx.isObject) : []).map(function (analysis) {
      return Object.assign({}, analysis, {
        id: analysis.file_id, status: "analyzed", created_at: analysis.analysed_at, fromCommandLine: true,
      });
    });
    if (!selectedFile()) {
      const keep = remembered();
      const next = state.files.find(function (f) { return f.id === keep; }) || state.files[0] || null;
      state.selectedId = next ? next.id : null;
      remember(state.selectedId);
    }
    renderFileList();
  }

  function selectFile(id) {
    if (id !== state.selectedId) {
      state.selectedId = id;
      state.showAll = false;
      state.status = "";
      Vx.filters.reset();
      Vx.trends.reset();
      remember(id);
    }
    renderFileList();
    showView("dashboard");
    renderDashboard();
  }

  // ---- the selected file ----------------------------------------------------------------------

  function showEmpty(kind, title, text, actions) {
    $("dashboard-empty").hidden = false;
    $("dashboard-empty").dataset.state = kind;
    $("empty-title").textContent = title;
    $("empty-text").textContent = text;
    $("empty-actions").replaceChildren.apply($("empty-actions"), (actions || []).map(function (a) {
      const button = Vx.el("button", { cls: "button" + (a.primary ? " button-primary" : ""), type: "button", id: a.id, text: a.label });
      button.addEventListener("click", a.run);
      return button;
    }));
    $("dashboard-content").hidden = true;
  }

  const openActivity = { id: "empty-activity-button", label: "Open the activity log", run: function () { showView("activity"); } };
  const openSettings = { id: "empty-settings-button", label: "Open the settings", run: function () { showView("settings"); } };
  const startAnalysis = { id: "empty-analyze-button", label: "Analyze this file", primary: true, run: function () { analyze(); } };
  const uploadFile = { id: "empty-upload-button", label: "Upload a feedback file", primary: true, run: function () { upload(); } };

  function renderToolbar(file) {
    $("file-toolbar").hidden = !file;
    if (!file) return;
    const runningHere = state.running && state.running.fileId === file.id;
    $("file-title").textContent = Vx.panels.textOf(file.filename);
    $("file-title").title = Vx.panels.textOf(file.filename);
    const badge = fileBadge(file, runningHere);
    $("file-status").className = badge.className;
    $("file-status").textContent = badge.textContent;
    $("file-time").textContent = file.fromCommandLine
      ? "Analysed on the command line " + Vx.formatUtcStamp(file.created_at)
      : "Uploaded " + Vx.formatUtcStamp(file.created_at);
    showEngineOf(file);
    Vx.products.renderSelect(file);
    // The command line's analyses keep no copy of their file: they can be read and exported here.
    for (const id of ["analyze-button", "delete-button", "columns-button"]) $(id).hidden = Boolean(file.fromCommandLine);
    const analyzed = file.status === "analyzed" && !runningHere;
    $("analyze-button").textContent = file.status === "analyzed" ? "Analyze again" : "Analyze";
    $("analyze-button").disabled = Boolean(state.running);
    $("analyze-button").title = state.running ? "One analysis runs at a time." : "";
    $("delete-button").disabled = Boolean(runningHere);
    $("columns-button").disabled = Boolean(runningHere);
    $("export-pdf-button").disabled = !analyzed;
    $("export-csv-button").disabled = !analyzed;
    $("export-texts-button").disabled = !analyzed;
    $("status-filter").disabled = !analyzed;
    $("status-filter").value = state.status;
  }

  // ---- the file's columns ----------------------------------------------------------------------

  const ROLE_LABELS = [
    ["text", "Feedback text"],
    ["date", "Date of the row"],
    ["rating", "Rating"],
    ["source", "Source or channel"],
    ["id", "The row's reference"],
    ["ignore", "Leave out"],
  ];

  // Shows the file's columns with their roles. `asked` is true when the user opened the panel;
  // otherwise it opens by itself only for a file whose columns nobody has confirmed yet.
  async function loadColumns(file, asked) {
    const panel = $("columns-panel");
    const generation = state.generation;
    const columns = await Vx.call("get_file_columns", [file.id], []);
    if (generation !== state.generation || selectedFile() !== file) return;
    if (!Array.isArray(columns) || columns.length === 0) {
      panel.hidden = true;
      return;
    }
    const confirmed = columns.every(function (c) { return Vx.isObject(c) && c.confirmed === true; });
    if (!asked && (confirmed || file.status !== "uploaded")) {
      panel.hidden = true;
      return;
    }
    panel.dataset.fileId = file.id;
    $("columns-note").textContent = confirmed
      ? "Every analysis of this file reads these columns. Change a role and confirm to use it from the next analysis."
      : "Vextora guessed each column's role from its name and values. Only the feedback texts are analysed; dates, " +
        "ratings and sources are kept beside each text. Check the roles before the first analysis.";
    $("columns-message").textContent = "";
    const rows = columns.filter(Vx.isObject).map(function (column) {
      const select = Vx.el("select", { cls: "columns-role", attrs: { "aria-label": "Role of " + Vx.panels.textOf(column.name) },
        data: { column: Vx.panels.textOf(column.name) } },
      ROLE_LABELS.map(function (pair) {
        const option = Vx.el("option", { text: pair[1] + (pair[0] === column.detected_role ? " (detected)" : "") });
        option.value = pair[0];
        return option;
      }));
      select.value = Vx.panels.textOf(column.role);
      const samples = Array.isArray(column.samples) ? column.samples : [];
      return Vx.el("tr", {}, [
        Vx.el("th", { cls: "columns-name", text: Vx.panels.textOf(column.name), attrs: { scope: "row" } }),
        Vx.el("td", {}, [select]),
        Vx.el("td", {}, [Vx.el("ul", { cls: "columns-samples" }, samples.map(function (sample) {
          return Vx.el("li", { text: Vx.panels.textOf(sample), title: Vx.panels.textOf(sample) });
        }))]),
      ]);
    });
    $("columns-list").replaceChildren.apply($("columns-list"), rows);
    state.shownRoles = { fileId: file.id, roles: chosenRoles() };
    panel.hidden = false;
    showColumnLanguages(file);
  }

  // The roles the panel's selects hold now: {"column name": "role"}.
  function chosenRoles() {
    const roles = {};
    for (const select of $("columns-list").querySelectorAll("select.columns-role")) roles[select.dataset.column] = select.value;
    return roles;
  }

  // Saves the roles the user changed in the open panel but did not confirm, before an analysis
  // of the file reads its columns. True when there is nothing to save or it was saved; false,
  // with the reason in the panel, when the change cannot be used.
  async function saveChangedColumns(file) {
    const panel = $("columns-panel");
    if (panel.hidden || !state.shownRoles || state.shownRoles.fileId !== file.id) return true;
    const roles = chosenRoles();
    const before = state.shownRoles.roles;
    const changed = Object.keys(roles).some(function (name) { return roles[name] !== before[name]; });
    if (!changed) return true;
    const result = await Vx.call("set_file_columns", [file.id, roles], { status: "error", message: "The program did not answer." });
    if (Vx.isRefusal(result)) {
      Vx.goToSignIn();
      return false;
    }
    if (!Vx.isObject(result) || result.status !== "success") {
      $("columns-message").textContent = "Not analysed: " + Vx.panels.textOf(result && result.message);
      return false;
    }
    panel.hidden = true;
    Vx.toast("Your column changes are saved; the analysis reads them.", "ok");
    return true;
  }

  async function confirmColumns() {
    const panel = $("columns-panel");
    const fileId = panel.dataset.fileId;
    const roles = chosenRoles();
    const button = $("columns-confirm-button");
    Vx.setBusy(button, true);
    const result = await Vx.call("set_file_columns", [fileId, roles], { status: "error", message: "The program did not answer." });
    Vx.setBusy(button, false);
    if (Vx.isRefusal(result)) return Vx.goToSignIn();
    if (!Vx.isObject(result) || result.status !== "success") {
      $("columns-message").textContent = Vx.panels.textOf(result && result.message);
      return;
    }
    panel.hidden = true;
    Vx.toast("The columns are confirmed. The next analysis reads them.");
  }

  function renderDashboard() {
    const file = selectedFile();
    $("language-banner").hidden = true;
    renderToolbar(file);
    if (!file || $("columns-panel").dataset.fileId !== file.id) $("columns-panel").hidden = true;
    const runningHere = Boolean(file && state.running && state.running.fileId === file.id);
    $("progress-panel").hidden = !runningHere;
    state.generation += 1;
    showEstimate(file);
    if (file && file.status === "uploaded") loadColumns(file, false);
    if (!file) {
      return showEmpty("no-files", "Start with your first feedback file",
        "Upload a CSV or JSON export of reviews, support tickets or survey answers. Vextora cleans the texts, " +
        "merges duplicates and asks the model to group them into issues ranked by priority.",
        [uploadFile]);
    }
    if (runningHere) {
      return showEmpty("running", "Analyzing " + Vx.panels.textOf(file.filename),
        "The results appear here when the analysis ends.", []);
    }
    if (file.status === "uploaded") {
      return showEmpty("not-analyzed", "This file has not been analyzed yet",
        state.engine.ready ? "Start the analysis to find the issues in it. It runs in the background and shows its progress here."
          : state.engine.note + " Fix the settings first, then analyze the file.",
        state.engine.ready ? [startAnalysis] : [openSettings, startAnalysis]);
    }
    if (file.status === "error") {
      return showEmpty("failed", "The last analysis of this file failed",
        (failureOf(file) ? "It failed: " + Vx.reasonText(failureOf(file)) + ". The activity log says more"
          : "The activity log says what went wrong") + (state.engine.ready ? "" : " (" + state.engine.note + ")") +
        ". Fix the cause, then analyze the file again.",
        (state.engine.ready ? [] : [openSettings]).concat([openActivity, startAnalysis]));
    }
    if (file.status === "analyzing") {
      return showEmpty("interrupted", "This analysis did not finish",
        "It was cut off before it ended, perhaps when the window was closed. Analyze the file again to get its results.",
        [startAnalysis]);
    }
    if (file.status === "cancelled") return showCancelled(file);
    if (file.status !== "analyzed") {
      return showEmpty("unknown", "No results for this file", "Analyze the file to see its issues.", [startAnalysis]);
    }
    loadPanels(file);
  }

  // A cancelled run leaves the file's earlier results, when it had some: they are shown, with a
  // word that the last run did not finish.
  async function showCancelled(file) {
    const generation = state.generation;
    const info = await Vx.call("get_analysis_info", [file.id], {});
    if (generation !== state.generation) return;
    if (!Vx.isObject(info) || !info.analysed_at) {
      return showEmpty("cancelled", "The analysis of this file was cancelled",
        "The answers received before the cancel are kept: analyze the file again to go on from there.", [startAnalysis]);
    }
    const banner = $("incomplete-banner");
    loadPanels(file);
    banner.textContent = "The last analysis of this file was cancelled; these are the results of the one before it. " +
      "Analyze again to go on: the answers received before the cancel are kept.";
    banner.hidden = false;
  }

  async function cancelRun() {
    if (!state.running) return;
    const button = $("cancel-button");
    button.disabled = true;
    button.textContent = "Cancelling…";
    const result = await Vx.call("cancel_analysis", [state.running.fileId], { status: "error", message: "The program did not answer." });
    if (Vx.isRefusal(result)) return Vx.goToSignIn();
    if (!Vx.isObject(result) || result.status !== "success") {
      button.disabled = false;
      button.textContent = "Cancel";
      Vx.toast("The analysis could not be cancelled: " + Vx.panels.textOf(result && result.message), "error");
    }
  }

  // What an analysis of a file not analyzed yet would take, shown above its panels. With a model
  // engine, both modes' figures, and the mode of this file's next run to choose.
  async function showEstimate(file) {
    const note = $("estimate-note");
    note.hidden = true;
    $("estimate-job-button").hidden = true;
    $("estimate-modes").hidden = true;
    if (!file || file.status === "analyzed" || (state.running && state.running.fileId === file.id)) return;
    const generation = state.generation;
    const e = await Vx.call("estimate_analysis", [file.id], {});
    if (generation !== state.generation || !Vx.isObject(e) || e.status !== "success") return;
    let text = "Before you analyze: " + Vx.formatInteger(e.texts) + " texts, " + Vx.formatInteger(e.distinct_texts) +
      " distinct, " + Vx.formatInteger(e.cached) + " of them answered before.";
    if (e.engine === "local") {
      text += " The built-in engine analyses them on this computer.";
    } else {
      const chosen = state.modes[file.id] || (e.mode === "topics" ? "topics" : "batches");
      $("estimate-batches-text").textContent = "Every distinct text in batches: " + requestsAndTime(e.requests,
        e.input_tokens, e.expected_seconds) + ".";
      $("estimate-topics-text").textContent = "Topics: the model reads a sample of each of " +
        Vx.formatInteger(e.topics) + (Number(e.topics) === 1 ? " topic" : " topics") + " the built-in engine finds" +
        (Number(e.topics_cached) > 0 ? " (" + Vx.formatInteger(e.topics_cached) + " answered before)" : "") + ": " +
        requestsAndTime(e.topic_requests, e.topic_input_tokens, e.topic_expected_seconds) + ".";
      $("mode-batches").checked = chosen !== "topics";
      $("mode-topics").checked = chosen === "topics";
      $("estimate-modes").hidden = false;
      if (e.batch_job_suggested) {
        text += " A file this large is cheaper as a Gemini batch job: half the price, answered within hours.";
        $("estimate-job-button").hidden = false;
      }
    }
    const mix = Vx.isObject(e.languages) ? e.languages : null;
    if (mix && Number(mix.set_aside) > 0) {
      text += " " + (typeof mix.notice === "string" ? mix.notice
        : "LANGUAGE_WHITELIST sets aside " + Vx.formatInteger(mix.set_aside) + " of its texts for their language (" +
          languageCodes(mix).join(", ") + ").");
    }
    $("estimate-text").textContent = text;
    const warn = Boolean(mix && typeof mix.notice === "string");
    note.classList.toggle("banner-warn", warn);
    note.classList.toggle("banner-info", !warn);
    note.hidden = false;
  }

  function requestsAndTime(requests, tokens, seconds) {
    return Vx.formatInteger(requests) + (Number(requests) === 1 ? " request" : " requests") + ", about " +
      Vx.formatInteger(tokens) + " input tokens, about " + clock(seconds);
  }

  // The mode chosen in the estimate for the file, or null: the settings decide.
  function chosenMode(fileId) {
    return state.modes[fileId] || null;
  }

  // Why the file's last analysis failed: as this window's call heard it, or as the program kept it.
  function failureOf(file) {
    return state.failures[file.id] || (typeof file.last_failure === "string" ? file.last_failure : "");
  }

  // ---- languages set aside --------------------------------------------------------------------

  // The codes of a LANGUAGE_WHITELIST value (compared as written, as the program does); null
  // when it takes every language.
  function whitelistCodes(text) {
    if (typeof text !== "string" || text === "") return null;
    const codes = text.split(",");
    return codes.indexOf("all") >= 0 ? null : codes;
  }

  function languageCodes(mix) {
    return (Vx.isObject(mix) && Array.isArray(mix.languages) ? mix.languages : [])
      .filter(function (l) { return Vx.isObject(l) && l.analysed === false; })
      .map(function (l) { return Vx.panels.textOf(l.code); });
  }

  // Adds the codes to LANGUAGE_WHITELIST through the settings; true when saved.
  async function allowLanguages(codes) {
    const allowed = whitelistCodes(state.whitelist);
    if (allowed === null) return true;
    const next = allowed.concat(codes.filter(function (c) { return allowed.indexOf(c) < 0; })).join(",");
    const result = await Vx.call("save_settings", [{ language_whitelist: next }], { status: "error", message: "The program did not answer." });
    if (Vx.isRefusal(result)) {
      Vx.goToSignIn();
      return false;
    }
    if (!Vx.isObject(result) || result.status !== "success") {
      Vx.toast("The languages could not be added: " + Vx.panels.textOf(result && result.message), "error");
      return false;
    }
    state.whitelist = next;
    return true;
  }

  // The notice above an analysis whose whitelist set aside more than a fifth of its texts, with
  // the one click that analyses those languages too.
  function showLanguageNotice(file, funnel) {
    const banner = $("language-banner");
    const mix = Vx.isObject(funnel) ? funnel.languages : null;
    banner.hidden = true;
    if (!Vx.isObject(mix) || typeof mix.notice !== "string" || state.status || Vx.filters.active()) return;
    const codes = languageCodes(mix);
    const allowed = whitelistCodes(state.whitelist);
    const missing = allowed === null ? [] : codes.filter(function (c) { return allowed.indexOf(c) < 0; });
    const button = $("language-button");
    if (missing.length > 0) {
      $("language-text").textContent = mix.notice;
      button.textContent = "Analyse these languages too";
    } else {
      $("language-text").textContent = "When this file was analysed, " + Vx.formatInteger(mix.percent_set_aside) +
        "% of its texts were set aside for their language (" + codes.join(", ") + "). LANGUAGE_WHITELIST takes them now.";
      button.textContent = "Analyse again";
    }
    button.dataset.codes = missing.join(",");
    // An analysis of the command line is analysed again there.
    button.hidden = Boolean(file.fromCommandLine);
    banner.hidden = false;
  }

  async function analyseLanguagesToo() {
    const button = $("language-button");
    const codes = button.dataset.codes ? button.dataset.codes.split(",") : [];
    Vx.setBusy(button, true);
    const saved = codes.length === 0 || (await allowLanguages(codes));
    Vx.setBusy(button, false);
    if (!saved) return;
    if (codes.length > 0) Vx.toast("LANGUAGE_WHITELIST is now " + state.whitelist + ".", "ok");
    analyze(false, true);
  }

  // The picker's word on the languages of the texts the chosen columns make, before the run.
  async function showColumnLanguages(file) {
    const note = $("columns-languages");
    const generation = state.generation;
    const mix = await Vx.call("get_language_mix", [file.id, chosenRoles()], null);
    if (generation !== state.generation || selectedFile() !== file) return;
    if (!Vx.isObject(mix) || mix.status !== "success" || !Array.isArray(mix.languages) || mix.languages.length === 0) {
      note.hidden = true;
      return;
    }
    const judged = Number(mix.judged) || 0;
    const shares = mix.languages.filter(Vx.isObject).map(function (l) {
      const share = judged > 0 ? Math.round(Number(l.texts) / judged * 100) : 0;
      return Vx.panels.textOf(l.code) + " " + share + "%";
    });
    const codes = languageCodes(mix);
    const sample = Number(mix.rows_read) < Number(mix.rows) ? " (the first " + Vx.formatInteger(mix.rows_read) + " rows)" : "";
    let text = "Languages of these texts" + sample + ": " + shares.join(", ") + ".";
    text += codes.length > 0
      ? " LANGUAGE_WHITELIST (" + Vx.panels.textOf(mix.whitelist) + ") sets aside " + Vx.formatInteger(mix.percent_set_aside) +
        "% of them: " + codes.join(", ") + "."
      : " Every one of them is analysed.";
    $("columns-languages-text").textContent = text;
    note.classList.toggle("columns-languages-warn", mix.notice !== null && mix.notice !== undefined);
    $("columns-languages-button").hidden = codes.length === 0;
    $("columns-languages-button").dataset.codes = codes.join(",");
    note.hidden = false;
  }

  async function loadPanels(file) {
    const generation = state.generation;
    const f = filter();
    // One call answers every panel from a single read of the file's results; an issue's
    // original texts are asked for when they are opened.
    const answers = await Promise.all([Vx.call("get_dashboard_view", [f], {}), Vx.call("get_recent_exports", [], [])]);
    if (generation !== state.generation) return;
    const everything = Vx.isObject(answers[0]) ? answers[0] : {};
    const exportsList = answers[1];
    const kpi = Vx.isObject(everything.kpi) ? everything.kpi : {};
    const matrix = everything.matrix;
    const cards = Array.isArray(everything.issue_cards) ? everything.issue_cards.filter(Vx.isObject) : [];
    const split = everything.sentiment;
    const mix = everything.trend;
    const recommendations = everything.recommendations;
    Vx.charts.useBands(everything.bands);
    Vx.charts.useBasis(everything.chart_basis);
    if (Object.keys(kpi).length === 0) {
      // An empty map is the answer before a sign-in, and also when the file's stored results
      // cannot be read; only the first is mended by signing in.
      if (!(await signedIn())) return Vx.goToSignIn();
      if (generation !== state.generation) return;
      return showEmpty("unreadable", "The results of this file could not be read",
        "Analyze the file again to store fresh results.", [startAnalysis]);
    }
    const hasResults = Number(kpi.clusters) > 0 || Number(kpi.suggestions_collected) > 0;
    if (!hasResults && !state.status && !Vx.filters.active()) {
      return showEmpty("no-results", "The analysis found no issues in this file",
        "Every text may have been filtered out as too short, noise or another language. " +
        "The settings decide what is kept; the activity log shows what the analysis did.",
        [openActivity, { id: "empty-open-settings", label: "Open the settings", run: function () { showView("settings"); } }]);
    }
    $("dashboard-empty").hidden = true;
    $("dashboard-content").hidden = false;

    const statusLabel = state.status === "reopened" ? "Reopened?" : Vx.issueStatusLabel(state.status);
    $("filter-note").textContent = Vx.filters.describe(state.status ? statusLabel : "");
    $("filter-note").hidden = $("filter-note").textContent === "";
    Vx.filters.useOptions(everything.filter_options, state.files.concat(state.commandLine), file, everything.comparison);

    const funnel = Vx.isObject(everything.funnel) ? everything.funnel : null;
    $("funnel").hidden = !funnel || state.status !== "" || Vx.filters.active();
    $("funnel").textContent = funnel ? "From the file to the issues: " + Vx.panels.textOf(funnel.text) + "." : "";
    showLanguageNotice(file, funnel);
    Vx.panels.useFilter(f);
    Vx.panels.renderKpis(kpi, everything.comparison, everything.reopened);
    Vx.trends.render(everything.issue_trends);
    Vx.panels.renderChartNotes(everything.chart_basis);
    Vx.charts.matrix($("matrix-chart"), $("matrix-tooltip"), Array.isArray(matrix) ? matrix.filter(Vx.isObject) : []);
    Vx.charts.split($("split-chart"), Vx.isObject(split) ? split : {});
    Vx.panels.renderSplitLegend(Vx.isObject(split) ? split : {});
    renderMix(Vx.isObject(mix) ? mix : {});
    // The charts were hidden while the analysis ran (or the page was another): they are fitted
    // to their boxes once the page has laid them out, or they stay blank.
    requestAnimationFrame(Vx.charts.refit);

    const issueItems = state.showAll ? cards : cards.slice(0, 8);
    const total = Number(kpi.clusters) || 0;
    $("issues-heading").textContent = state.showAll ? "All issues" : "Top issues";
    $("issues-note").textContent = state.showAll
      ? "Every issue of the file, highest priority first."
      : total > issueItems.length ? "The " + issueItems.length + " highest priorities of " + Vx.formatInteger(total) + " issues."
        : "Highest priority first.";
    $("issues-show-all").hidden = !state.showAll && total <= issueItems.length;
    $("issues-show-all").textContent = state.showAll ? "Show the top eight" : "Show all " + Vx.formatInteger(total) + " issues";
    $("issues-show-all").setAttribute("aria-pressed", state.showAll ? "true" : "false");
    const history = { comparison: everything.comparison };
    Vx.panels.renderClusters("issues-list", "issues-empty", issueItems, Object.assign({ statusButtons: true }, history),
      state.status ? "No issues with the status “" + statusLabel + "”." : "No issues in this file.");
    Vx.panels.renderClusters("suggestions-list", "suggestions-empty",
      Array.isArray(everything.suggestion_cards) ? everything.suggestion_cards.filter(Vx.isObject) : [],
      Object.assign({ statusButtons: false }, history),
      state.status ? "No suggestions with the status “" + statusLabel + "”." : "No suggestions in this file.");
    Vx.panels.renderRecommendations(recommendations);
    Vx.panels.renderExports(exportsList);
  }

  function renderMix(mix) {
    const labels = Array.isArray(mix.labels) ? mix.labels : [];
    const none = labels.length === 0 || (labels.length === 1 && labels[0] === "No Data");
    const canvas = $("trend-chart");
    canvas.parentElement.classList.toggle("chart-box-empty", none);
    if (none) {
      canvas.dataset.points = "0";
      return;
    }
    Vx.charts.mix(canvas, mix);
  }

  // Before a sign-in the program answers the key figures with an empty map, while after one
  // even a query without a file gives all eleven figures as zeros.
  async function signedIn() {
    const probe = await Vx.call("get_kpi", [{}], {});
    return !(Vx.isObject(probe) && Object.keys(probe).length === 0);
  }

  // ---- the key banner -------------------------------------------------------------------------

  // Which engine the next analysis uses, and whether it can run: Gemini needs its key, a model
  // server of one's own its address and model; the built-in engine always runs.
  function applySettings(settings) {
    if (!Vx.isObject(settings) || !Object.prototype.hasOwnProperty.call(settings, "api_key")) return;
    state.keySet = settings.api_key !== "";
    if (typeof settings.language_whitelist === "string") state.whitelist = settings.language_whitelist;
    const chosen = typeof settings.analysis_engine === "string" && settings.analysis_engine ? settings.analysis_engine : "auto";
    let banner = "";
    let warn = false;
    state.engine = { ready: true, note: "" };
    if (chosen === "gemini" && !state.keySet) {
      state.engine = { ready: false, note: "the settings ask for Gemini, and no Gemini API key is set" };
      banner = "No Gemini API key is set, and the settings ask for Gemini. Set the key, or choose the built-in engine.";
      warn = true;
    } else if (chosen === "openai" && (!settings.openai_base_url || !settings.openai_model)) {
      state.engine = { ready: false, note: "the model server's address or model is not set" };
      banner = "The settings ask for a model server of your own, but its address or model is not set.";
      warn = true;
    } else if (chosen === "auto" && !state.keySet) {
      banner = "No Gemini API key is set: analyses run on the built-in engine, and no text leaves this computer.";
    }
    $("no-key-text").textContent = banner;
    $("no-key-banner").hidden = banner === "";
    $("no-key-banner").classList.toggle("banner-warn", warn);
    $("no-key-banner").classList.toggle("banner-info", !warn);
  }

  async function refreshKeyState() {
    applySettings(await Vx.call("get_settings", [], null));
  }

  // "Analysed with the local engine": which engine made the results shown; and, when the run
  // could not analyse every text, a warning that says how many and why.
  async function showEngineOf(file) {
    const label = $("file-engine");
    const incomplete = $("incomplete-banner");
    label.hidden = true;
    incomplete.hidden = true;
    if (file.status !== "analyzed") return;
    const info = await Vx.call("get_analysis_info", [file.id], {});
    if (selectedFile() !== file || !Vx.isObject(info) || typeof info.engine_label !== "string") return;
    label.textContent = "Analysed with " + info.engine_label;
    label.hidden = false;
    const failed = Number(info.failed_batches) || 0;
    const missing = Number(info.texts_not_analysed) || 0;
    if (failed > 0 || missing > 0) {
      let text = "This analysis is incomplete: " + Vx.formatInteger(missing) + (missing === 1 ? " text was" : " texts were") + " not analysed";
      if (failed > 0) text += " (" + Vx.formatInteger(failed) + (failed === 1 ? " batch" : " batches") + " failed)";
      text += ".";
      if (typeof info.first_failure === "string" && info.first_failure) text += " First failure: " + Vx.reasonText(info.first_failure) + ".";
      text += " Analyze again to retry them; the answered batches are cached.";
      incomplete.textContent = text;
      incomplete.hidden = false;
    }
  }

  // ---- actions --------------------------------------------------------------------------------

  async function upload() {
    const button = $("upload-button");
    Vx.setBusy(button, true);
    const result = await Vx.call("upload_csv", [], { status: "error", message: "The program did not answer." });
    Vx.setBusy(button, false);
    if (Vx.isRefusal(result)) return Vx.goToSignIn();
    if (!Vx.isObject(result) || result.status === "cancelled") return;
    if (result.status !== "success") {
      Vx.toast("The file could not be uploaded: " + Vx.panels.textOf(result.message), "error");
      return;
    }
    await refreshFiles();
    selectFile(result.file_id);
    Vx.toast("Uploaded " + Vx.panels.textOf(result.filename) + ". It is ready to analyze.", "ok");
  }

  // 75 s as "1:15".
  function clock(seconds) {
    const s = Math.max(0, Math.round(seconds));
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    const rest = String(s % 60).padStart(2, "0");
    return h > 0 ? h + ":" + String(m).padStart(2, "0") + ":" + rest : m + ":" + rest;
  }

  function renderProgress(progress) {
    const p = Vx.isObject(progress) ? progress : {};
    const stage = Vx.panels.textOf(p.stage);
    let text = Object.prototype.hasOwnProperty.call(STAGES, stage) ? STAGES[stage] : "Starting the analysis";
    if (stage === "analyzing" && Number(p.batches) > 0) {
      text += ": batch " + Vx.formatInteger(p.batch) + " of " + Vx.formatInteger(p.batches);
    }
    // The program says what happens in words (a busy service's wait included) when it can.
    if (typeof p.message === "string" && p.message) text = p.message;
    const remaining = $("progress-remaining");
    if (typeof p.remaining_seconds === "number" && stage && stage !== "idle") {
      remaining.textContent = "about " + clock(p.remaining_seconds) + " left";
      remaining.hidden = false;
    } else {
      remaining.textContent = "";
      remaining.hidden = true;
    }
    const percent = Math.max(0, Math.min(100, Number(p.percent) || 0));
    const bar = $("progress-bar");
    if (stage && stage !== "idle") {
      $("progress-stage").textContent = text;
      bar.value = percent;
      $("progress-percent").textContent = Vx.formatInteger(percent) + "%";
      bar.dataset.stage = stage;
    }
    if (state.running) {
      const seconds = typeof p.elapsed_seconds === "number" && p.file_id === state.running.fileId
        ? p.elapsed_seconds : (Date.now() - state.running.startedAt) / 1000;
      $("progress-elapsed").textContent = clock(seconds);
    }
  }

  function stopPolling() {
    if (state.pollTimer) clearTimeout(state.pollTimer);
    state.pollTimer = null;
  }

  function poll() {
    stopPolling();
    const tick = async function () {
      const progress = await Vx.call("get_analysis_progress", [], { stage: "idle" });
      if (!state.running) return;
      const stage = Vx.isObject(progress) ? progress.stage : "idle";
      if (!state.running.ownCall && (stage === "idle" || stage === "done" || !stage)) {
        // A run this page did not start has ended: the registry now holds its outcome.
        state.running = null;
        await refreshFiles();
        renderDashboard();
        return;
      }
      renderProgress(progress);
      state.pollTimer = setTimeout(tick, POLL_MS);
    };
    tick();
  }

  function beginRun(fileId, ownCall) {
    state.running = { fileId: fileId, startedAt: Date.now(), ownCall: ownCall };
    $("progress-bar").value = 0;
    $("progress-percent").textContent = "0%";
    $("progress-stage").textContent = "Starting the analysis";
    $("progress-bar").dataset.stage = "starting";
    $("progress-remaining").hidden = true;
    $("cancel-button").disabled = false;
    $("cancel-button").textContent = "Cancel";
    renderFileList();
    renderDashboard();
    poll();
  }

  // asJob: as a Gemini batch job; asked: the user chose to analyse again already (the language
  // notice's one click), so nothing more is asked.
  async function analyze(asJob, asked) {
    const file = selectedFile();
    if (!file || state.running) return;
    // A role changed in the open column panel is what the user means the analysis to read.
    if (!(await saveChangedColumns(file))) return;
    if (file.status === "analyzed" && asked !== true) {
      const sure = await Vx.confirmAction("Analyze " + Vx.panels.textOf(file.filename) + " again?",
        "The new results replace the current ones. The statuses you set (in progress, resolved, dismissed) stay with " +
        "the issues found again. Texts analyzed before are answered from the saved answers, without asking the model again.",
        "Analyze again");
      if (!sure) return;
    }
    const fileId = file.id;
    const name = Vx.panels.textOf(file.filename);
    beginRun(fileId, true);
    const result = await Vx.call(asJob === true ? "analyze_file_as_batch_job" : "analyze_file", [fileId, chosenMode(fileId)],
      { status: "error", message: "The program did not answer." });
    stopPolling();
    state.running = null;
    if (Vx.isRefusal(result)) return Vx.goToSignIn();
    $("progress-bar").value = 100;
    await refreshFiles();
    if (state.selectedId === fileId) state.status = "";
    renderDashboard();
    if (Vx.isObject(result) && result.status === "cancelled") {
      Vx.toast(Vx.panels.textOf(result.message), "warn");
    } else if (Vx.isObject(result) && result.status === "success" && Number(result.texts_not_analysed) > 0) {
      Vx.toast("The analysis of " + name + " is incomplete: " + Vx.formatInteger(result.texts_not_analysed) +
        (Number(result.texts_not_analysed) === 1 ? " text was" : " texts were") + " not analysed.", "warn");
    } else if (Vx.isObject(result) && result.status === "success") {
      Vx.toast("The analysis of " + name + " is complete.", "ok");
    } else {
      const reason = Vx.isObject(result) && typeof result.reason === "string" && result.reason ? result.reason : "";
      if (reason) state.failures[fileId] = reason;
      Vx.toast("The analysis of " + name + " failed" + (reason ? ": " + Vx.reasonText(reason) + "." : ". The activity log says why."), "error",
        { label: "Open the log", run: function () { showView("activity"); } });
    }
  }

  async function removeFile() {
    const file = selectedFile();
    if (!file) return;
    const name = Vx.panels.textOf(file.filename);
    const sure = await Vx.confirmAction("Delete " + name + "?",
      "The uploaded copy and all of its analysis results are removed, including the statuses set on its issues. " +
      "This cannot be undone.", "Delete file");
    if (!sure) return;
    Vx.setBusy($("delete-button"), true);
    const result = await Vx.call("delete_file", [file.id], { status: "error", message: "The program did not answer." });
    Vx.setBusy($("delete-button"), false);
    if (Vx.isRefusal(result)) return Vx.goToSignIn();
    if (!Vx.isObject(result) || result.status !== "success") {
      Vx.toast("The file could not be deleted: " + Vx.panels.textOf(result && result.message), "error");
      return;
    }
    state.selectedId = null;
    remember(null);
    state.status = "";
    await refreshFiles();
    renderDashboard();
    Vx.toast("Deleted " + name + ".", "ok");
  }

  async function exportAs(operation, button) {
    Vx.setBusy(button, true);
    const result = await Vx.call(operation, [filter()], { status: "error", message: "The program did not answer." });
    Vx.setBusy(button, false);
    renderToolbar(selectedFile());
    if (Vx.isRefusal(result)) return Vx.goToSignIn();
    if (!Vx.isObject(result) || result.status === "cancelled") return;
    if (result.status !== "success") {
      Vx.toast("Nothing was exported: " + Vx.panels.textOf(result.message), "error");
      return;
    }
    const where = Vx.isObject(result.export) ? Vx.panels.textOf(result.export.path) : Vx.panels.textOf(result.filename);
    Vx.toast(Vx.panels.textOf(result.message) + " Saved as " + where + ".", "ok");
    Vx.panels.renderExports(await Vx.call("get_recent_exports", [], []));
  }

  async function markStatus(card, button) {
    const item = card.vextoraItem;
    const status = button.dataset.status;
    for (const b of card.querySelectorAll(".status-button")) b.disabled = true;
    const done = await Vx.call("mark_issue_status", [String(item.id), status], { status: "error", message: "" });
    if (Vx.isRefusal(done)) return Vx.goToSignIn();
    if (done !== true) {
      for (const b of card.querySelectorAll(".status-button")) b.disabled = false;
      // The team server says why it refused (a viewer's role); the window answers false alone.
      const why = Vx.isObject(done) && typeof done.message === "string" && done.message ? ": " + Vx.reasonText(done.message) : "";
      Vx.toast("The status of " + Vx.panels.textOf(item.name) + " could not be saved" + why + ".", "error");
      return;
    }
    Vx.toast("“" + Vx.panels.textOf(item.name) + "” is now " + Vx.issueStatusLabel(status).toLowerCase() + ".", "ok");
    renderDashboard();
  }

  function onClusterClick(event) {
    const button = event.target.closest("button");
    if (!button || button.disabled) return;
    const card = button.closest(".card");
    if (!card) return;
    if (button.classList.contains("texts-toggle")) Vx.panels.toggleTexts(card, button);
    else if (button.classList.contains("status-button")) markStatus(card, button);
  }

  // ---- start ----------------------------------------------------------------------------------

  function wire() {
    for (const view of Object.keys(VIEW_TITLES)) {
      $("nav-" + view).addEventListener("click", function () { showView(view); });
    }
    for (const list of ["file-list", "cli-file-list"]) {
      $(list).addEventListener("click", function (event) {
        const edit = event.target.closest(".product-edit");
        if (edit) return Vx.products.openDialog(edit.dataset.productId, null);
        const button = event.target.closest(".file-item");
        if (button) selectFile(button.dataset.fileId);
      });
    }
    Vx.products.init(async function () {
      await refreshFiles();
      renderDashboard();
    }, selectedFile);
    $("upload-button").addEventListener("click", upload);
    $("analyze-button").addEventListener("click", function () { analyze(false); });
    $("estimate-job-button").addEventListener("click", function () { analyze(true); });
    ["mode-batches", "mode-topics"].forEach(function (id) {
      $(id).addEventListener("change", function () {
        const file = selectedFile();
        if (file && $(id).checked) state.modes[file.id] = $(id).value;
      });
    });
    $("cancel-button").addEventListener("click", cancelRun);
    $("delete-button").addEventListener("click", removeFile);
    $("export-pdf-button").addEventListener("click", function () { exportAs("export_dashboard", $("export-pdf-button")); });
    $("export-csv-button").addEventListener("click", function () { exportAs("export_csv", $("export-csv-button")); });
    $("export-texts-button").addEventListener("click", function () { exportAs("export_texts_csv", $("export-texts-button")); });
    $("status-filter").addEventListener("change", function () {
      state.status = $("status-filter").value;
      renderDashboard();
    });
    $("issues-show-all").addEventListener("click", function () {
      state.showAll = !state.showAll;
      renderDashboard();
    });
    $("issues-list").addEventListener("click", onClusterClick);
    $("suggestions-list").addEventListener("click", onClusterClick);
    $("no-key-settings-button").addEventListener("click", function () { showView("settings"); });
    $("columns-button").addEventListener("click", function () {
      const file = selectedFile();
      if (file) loadColumns(file, true);
    });
    $("columns-close-button").addEventListener("click", function () { $("columns-panel").hidden = true; });
    $("columns-confirm-button").addEventListener("click", confirmColumns);
    $("columns-list").addEventListener("change", function () {
      const file = selectedFile();
      if (file) showColumnLanguages(file);
    });
    $("columns-languages-button").addEventListener("click", async function () {
      const button = $("columns-languages-button");
      const codes = button.dataset.codes ? button.dataset.codes.split(",") : [];
      Vx.setBusy(button, true);
      const saved = await allowLanguages(codes);
      Vx.setBusy(button, false);
      const file = selectedFile();
      if (saved && file) {
        Vx.toast("LANGUAGE_WHITELIST is now " + state.whitelist + ".", "ok");
        showColumnLanguages(file);
        showEstimate(file);
      }
    });
    $("language-button").addEventListener("click", analyseLanguagesToo);
    Vx.filters.init($("filter-bar"), renderDashboard);
    Vx.trends.init($("trends-panel"), async function (period, what) {
      // A reference date changes the states on the cards as well as the chart.
      if (what === "reference") return renderDashboard();
      const generation = state.generation;
      const f = filter();
      const trends = await Vx.call("get_issue_trends", [f.file_id, f.period, f], null);
      if (generation === state.generation && trends) Vx.trends.render(trends);
    });
    Vx.settings.onSaved(applySettings);
  }

  async function start() {
    if (!Vx.hasBridge()) {
      $("bridge-missing").hidden = false;
      $("view-dashboard").hidden = true;
      return;
    }
    if (!(await signedIn())) return Vx.goToSignIn();
    wire();
    await Promise.all([refreshKeyState(), refreshFiles()]);
    await adoptRunningAnalysis();
    document.body.dataset.ready = "true";
    renderDashboard();
    // Batch jobs sent before the window last closed are waited for and collected now. On the team
    // server a viewer may not collect them: an analyst's page does.
    const user = await Vx.call("get_signed_in_user", [], {});
    if (!(Vx.isObject(user) && user.role === "viewer")) {
      Vx.call("resume_batch_jobs", [], null).then(async function (result) {
        if (Vx.isObject(result) && Array.isArray(result.jobs) && result.jobs.length > 0) {
          await refreshFiles();
          renderDashboard();
        }
      });
    }
    setTimeout(adoptRunningAnalysis, 1000);
  }

  // Shows the progress of an analysis this page did not start (another window's, or a batch job
  // picked up again).
  async function adoptRunningAnalysis() {
    if (state.running) return;
    const progress = await Vx.call("get_analysis_progress", [], { stage: "idle" });
    if (!state.running && Vx.isObject(progress) && progress.stage && progress.stage !== "idle" &&
        progress.stage !== "done" && typeof progress.file_id === "string") {
      beginRun(progress.file_id, false);
      renderProgress(progress);
    }
  }

  start();
})(window.Vx);
