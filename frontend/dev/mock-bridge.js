// A stand-in for the program's bridge, for working on the pages without the desktop window.
// It is injected at document start like the real one (see dev/shoot.py) and is never loaded
// by the shipped pages. Results follow the real operations' shapes and rules; the data is made up.
// Pick a case with window.__vextoraMock = {scenario: "..."} before this script runs:
//   "data" (default)  three files, one analysed with issues and suggestions, a key set
//   "empty"           a new user: no files, no key
//   "first-run"       no account yet: the sign-in page offers to create one
//   "signed-out"      every operation refuses as before a sign-in
//   "analyze-fail"    every analysis fails
//   "running"         an analysis is under way when the page opens
"use strict";
(function () {
  const options = window.__vextoraMock || {};
  const scenario = options.scenario || "data";
  const delayMs = options.delayMs === undefined ? 60 : options.delayMs;

  const SIGNED_IN_KEY = "vextora-mock-signed-in";
  function readSignedIn() {
    if (scenario === "signed-out") return false;
    try {
      const stored = window.sessionStorage.getItem(SIGNED_IN_KEY);
      if (stored !== null) return stored === "1";
    } catch (e) {
      // Storage may be unavailable for file pages; fall through to the default.
    }
    return scenario !== "first-run";
  }
  function writeSignedIn(value) {
    try {
      window.sessionStorage.setItem(SIGNED_IN_KEY, value ? "1" : "0");
    } catch (e) {
      // Without storage the mark lives as long as the page.
    }
  }

  let signedIn = readSignedIn();
  let accountExists = scenario !== "first-run";
  let account = { username: "admin", password: "vextora" };
  let apiKey = scenario === "empty" ? "" : "AIzaSyD-example-key-7f3a";
  const env = {
    DUPLICATE_SIMILARITY_THRESHOLD: "90.0",
    MIN_FEEDBACK_LENGTH: "3",
    BATCH_SIZE: "50",
    IGNORED_PHRASES: "ok,good,fine,nice,yes,no,n/a,-,none",
    LANGUAGE_WHITELIST: "en",
    ANALYSIS_ENGINE: "auto",
    OPENAI_BASE_URL: "",
    OPENAI_MODEL: "",
  };

  let idCounter = 0;
  function uuid() {
    idCounter += 1;
    const hex = (idCounter * 2654435761 % 4294967296).toString(16).padStart(8, "0");
    return hex + "-4a1b-4c2d-8e3f-" + String(idCounter).padStart(12, "0");
  }
  function pad(n) { return String(n).padStart(2, "0"); }
  function stamp(date, utc) {
    const p = utc
      ? [date.getUTCFullYear(), date.getUTCMonth() + 1, date.getUTCDate(), date.getUTCHours(), date.getUTCMinutes(), date.getUTCSeconds()]
      : [date.getFullYear(), date.getMonth() + 1, date.getDate(), date.getHours(), date.getMinutes(), date.getSeconds()];
    return p[0] + "-" + pad(p[1]) + "-" + pad(p[2]) + " " + pad(p[3]) + ":" + pad(p[4]) + ":" + pad(p[5]);
  }
  const localNow = () => stamp(new Date(), false);
  const utcNow = () => stamp(new Date(), true);

  // ---- made-up analysis results -------------------------------------------------------------
  const ISSUES = [
    ["Checkout crash", "Complaint", 9, 9, 9, 4000, 0.92, 94, "Immediate Action Required", 200, "pending",
      "Two hundred customers report the app closing the moment they tap Pay. It blocks revenue on every platform and started with the last release.",
      "Roll back the payment sheet change from the last release and add a crash alert on the checkout screen.",
      "The app crashed when I tapped Pay on order {n}. Lost my cart again."],
    ["Login loop after update", "Complaint", 8, 9, 8, 900, 0.88, 88, "Immediate Action Required", 64, "in_progress",
      "Users are sent back to the sign-in screen after entering the right password; they cannot reach their account at all.",
      "Fix the token refresh after the update and sign affected users in again with a one-time link.",
      "After the update it keeps asking me to log in, over and over ({n})."],
    ["Payment declined with Apple Pay on iOS 17 after applying a promo code at checkout", "Complaint", 7, 7, 8, 300, 0.57, 76, "Immediate Action Required", 23, "pending",
      "A narrow but costly failure: the promo code recalculates the total after the wallet has authorised it, so the bank declines. <b>Bold claims</b> in the feedback are quoted as written.",
      "Recalculate the total before opening the wallet sheet.",
      "Apple Pay declined after I used the SPRING code ({n})"],
    ["Slow search results", "Complaint", 6, 6, 7, 1200, 0.9, 72, "Strategic Improvements", 41, "pending",
      "Searches take several seconds on large catalogues; people give up before results appear.",
      "Add an index on product titles and show the first results while the rest load.",
      "Search takes forever, like 10 seconds for anything ({n})."],
    ["Battery drain", "Complaint", 6, 5, 6, 500, 0.77, 66, "Strategic Improvements", 15, "pending",
      "Background location updates keep the phone awake.",
      "Stop location updates when the app is in the background.",
      "This app eats my battery overnight ({n})."],
    ["Support response time", "Complaint", 6, 7, 5, 150, 0.83, 63, "Quick Wins", 11, "resolved",
      "Tickets wait three days for a first answer.",
      "Send an automatic first answer with the help-centre article that fits the ticket.",
      "Waited 3 days for support to reply ({n})."],
    ["Notification spam", "Complaint", 5, 6, 5, 700, 0.81, 61, "Quick Wins", 29, "pending",
      "Several marketing notifications a day make people turn notifications off, including order updates.",
      "Cap marketing notifications at one a day and split them from order updates in the settings.",
      "Too many notifications, I turned them all off ({n})."],
    ["Confusing onboarding", "Complaint", 5, 4, 6, 400, 0.69, 58, "Strategic Improvements", 18, "pending",
      "New users do not find where to add their first item.",
      "Show a short guided first step after sign-up.",
      "I didn't understand what to do after signing up ({n})."],
    ["Data export missing", "Request", 4, 3, 6, 80, 0.74, 52, "Monitor & Observe", 12, "dismissed",
      "Business customers ask for a CSV export of their orders.",
      "",
      "Please let me export my orders to CSV ({n})."],
    ["Dark mode", "Request", 3, 2, 5, 600, 0.95, 48, "Monitor & Observe", 37, "pending",
      "A popular wish, mostly from evening users; no harm done while it is missing.",
      "Plan a dark theme for a later release.",
      "Dark mode please!! ({n})"],
    ["Typos in settings", "Complaint", 2, 2, 2, 5, 0.97, 22, "Monitor & Observe", 3, "pending",
      "Cosmetic.",
      "Proofread the settings screen.",
      "Settings says 'Notifcations' ({n}) <img src=x onerror=alert(1)>"],
  ];
  const SUGGESTIONS = [
    ["Offline mode", 6, 4, 7, 300, 0.86, 64, 21, "Let people browse saved items without a connection.",
      "Cache the saved list on the device.", "Would love to use it on the train without signal ({n})."],
    ["Home screen widget", 3, 2, 4, 200, 0.9, 41, 9, "A small convenience many users mention.",
      "Add a widget that shows the latest order.", "A widget for my order status would be great ({n})."],
    ["Family sharing", 4, 3, 6, 120, 0.78, 55, 6, "Households want one subscription.",
      "Offer a family plan.", "Can my partner use my account? ({n})"],
  ];

  function buildRecords() {
    let row = 0;
    const records = [];
    function texts(template, count) {
      const indices = [];
      const list = [];
      for (let k = 0; k < count; k += 1) {
        indices.push(row);
        list.push(template.replace("{n}", "#" + (1000 + row)));
        row += 1;
      }
      return [indices, list];
    }
    for (const s of ISSUES) {
      const [indices, list] = texts(s[13], s[9]);
      if (s[0] === "Checkout crash") list[3] = "<script>alert('xss')</script> crashed at pay";
      records.push({
        topic: s[0], issue_type: s[1], criticality: s[2], urgency: s[3], impact: s[4],
        users_affected_estimate: s[5], confidence: s[6], reasoning: s[11], recommended_action: s[12],
        feedback_indices: indices, frequency: s[9], original_texts: list, priority_score: s[7],
        category: s[8], id: uuid(), status: s[10],
      });
    }
    for (const s of SUGGESTIONS) {
      const [indices, list] = texts(s[10], s[7]);
      records.push({
        topic: s[0], issue_type: "Suggestion", criticality: s[1], urgency: s[2], impact: s[3],
        users_affected_estimate: s[4], confidence: s[5], reasoning: s[8], recommended_action: s[9],
        feedback_indices: indices, frequency: s[7], original_texts: list, priority_score: s[6],
        category: "Community Suggestions", id: uuid(), status: "pending",
      });
    }
    // Store order is not priority order; shuffle deterministically so sorting shows.
    return records.sort((a, b) => (a.id.charCodeAt(3) % 5) - (b.id.charCodeAt(3) % 5));
  }

  const files = [];
  // Each file's product: the file name's words before the first digit, as the program names one.
  const products = [];
  function productOf(file) {
    if (!file.product_id) {
      const stem = file.filename.replace(/\.[a-z]+$/i, "").split(/[-_ ]\d|[-_ ](january|february|march|april|q\d)/i)[0].replace(/[-_]+/g, " ");
      const name = stem.charAt(0).toUpperCase() + stem.slice(1);
      let product = products.find((p) => p.name === name);
      if (!product) {
        product = { id: uuid(), name: name, created_at: file.created_at };
        products.push(product);
      }
      file.product_id = product.id;
    }
    const product = products.find((p) => p.id === file.product_id);
    return { product_id: product.id, product: product.name };
  }
  const clustersByFile = {};
  if (scenario !== "empty" && scenario !== "first-run") {
    const analysed = { id: uuid(), filename: "app-reviews-march.csv", filepath: "data/uploads/app-reviews-march.csv", status: "analyzed", created_at: "2025-03-01 08:15:42" };
    const failed = { id: uuid(), filename: "support-tickets-q1-with-a-rather-long-export-name.json", filepath: "data/uploads/support-tickets-q1.json", status: "error", created_at: "2025-02-27 16:02:10" };
    const fresh = { id: uuid(), filename: "survey-open-answers.csv", filepath: "data/uploads/survey-open-answers.csv", status: "uploaded", created_at: "2025-02-20 11:30:00" };
    files.push(analysed, failed, fresh);
    clustersByFile[analysed.id] = buildRecords();
  }

  const activities = [];
  const recentExports = [];
  function log(message) { activities.push({ message: message, time: localNow() }); }
  log("System initialized at " + localNow());
  if (files.length) {
    log("Uploaded file 'app-reviews-march.csv' (id=" + files[0].id.slice(0, 8) + "). Ready for analysis.");
    log("Analysis failed: the model answered 'API key not valid'.");
  }

  let progress = { stage: "idle" };
  if (scenario === "running" && files.length) {
    files[2].status = "analyzing";
    progress = { file_id: files[2].id, stage: "analyzing", batch: 3, batches: 8, percent: 46 };
  }

  // ---- the dashboard rules ------------------------------------------------------------------
  const has = (r, k) => Object.prototype.hasOwnProperty.call(r, k);
  const get = (r, k, d) => (has(r, k) ? r[k] : d);
  const score = (r) => get(r, "priority_score", 0);
  const freq = (r) => get(r, "frequency", 1);
  const confidencePercent = (r) => Math.trunc(get(r, "confidence", 0.95) * 100);
  const isSuggestion = (r) => r.issue_type === "Suggestion";
  function extract(filter) {
    if (!filter || typeof filter !== "object") return [undefined, undefined];
    return [filter.file_id, filter.status];
  }
  function load(filter, suggestions) {
    const [fileId, status] = extract(filter);
    if (!fileId) return [];
    return (clustersByFile[fileId] || [])
      .filter((r) => isSuggestion(r) === suggestions)
      .filter((r) => !status || r.status === status)
      .map((r) => JSON.parse(JSON.stringify(r)));
  }
  const sorted = (list) => list.map((r, i) => [r, i]).sort((a, b) => score(b[0]) - score(a[0]) || a[1] - b[1]).map((p) => p[0]);
  function severity(s) { return s >= 85 ? "critical" : s >= 70 ? "high" : s >= 50 ? "medium" : "low"; }

  const kpiZero = { total_feedback: 0, total_feedback_change: 0, clusters: 0, clusters_new: 0, high_priority: 0, high_priority_change: 0, immediate_actions: 0, immediate_actions_change: 0, resolution_rate: 0, resolution_rate_change: 0, suggestions_collected: 0 };

  const ops = {
    needs_first_account() { return !accountExists; },
    create_first_account(username, password) {
      if (accountExists || !String(username).trim() || !password) return false;
      accountExists = true;
      account = { username: String(username).trim(), password: password };
      signedIn = true; writeSignedIn(true);
      log("First account " + account.username + " created.");
      return new URL("index.html", window.location.href).href;
    },
    login(username, password) {
      if (accountExists && username === account.username && password === account.password) {
        signedIn = true; writeSignedIn(true);
        log("User " + username + " logged in successfully.");
        return new URL("index.html", window.location.href).href;
      }
      log("Failed login attempt for user " + username + ".");
      return false;
    },
    log_activity(message) { log(message); return null; },
    log_custom_activity(message) { log(message); return true; },
    get_activities() { return activities.slice().reverse().slice(0, 100); },
    clear_activities() { activities.length = 0; log("Activity logs cleared."); return { status: "success" }; },
    get_settings() {
      return {
        api_key: apiKey ? "••••" + apiKey.slice(-4) : "",
        username: accountExists ? account.username : "admin",
        duplicate_threshold: env.DUPLICATE_SIMILARITY_THRESHOLD,
        min_feedback_length: env.MIN_FEEDBACK_LENGTH,
        batch_size: env.BATCH_SIZE,
        ignored_phrases: env.IGNORED_PHRASES,
        language_whitelist: env.LANGUAGE_WHITELIST,
        analysis_engine: env.ANALYSIS_ENGINE,
        openai_base_url: env.OPENAI_BASE_URL,
        openai_model: env.OPENAI_MODEL,
        openai_api_key: "",
      };
    },
    get_file_columns(fileId) {
      const file = files.find((f) => f.id === fileId);
      if (!file) return [];
      if (!file.columns) {
        file.columns = [
          { name: "review_id", role: "id", detected_role: "id", samples: ["R-1001", "R-1002", "R-1003"] },
          { name: "date", role: "date", detected_role: "date", samples: ["2026-10-01", "2026-10-02", "2026-10-03"] },
          { name: "channel", role: "source", detected_role: "source", samples: ["App Store", "Google Play", "Email"] },
          { name: "rating", role: "rating", detected_role: "rating", samples: ["1", "4", "5"] },
          { name: "feedback", role: "text", detected_role: "text",
            samples: ["The app crashes when I open my receipts.", "Please add a dark mode.", "Love the new budget view!"] },
        ];
        file.columnsConfirmed = file.status !== "uploaded";
      }
      return file.columns.map((c) => Object.assign({ confirmed: file.columnsConfirmed }, c));
    },
    set_file_columns(fileId, roles) {
      const file = files.find((f) => f.id === fileId);
      if (!file) return { status: "error", message: "File not found" };
      ops.get_file_columns(fileId);
      for (const column of file.columns) if (has(roles, column.name)) column.role = roles[column.name];
      if (!file.columns.some((c) => c.role === "text")) return { status: "error", message: "Choose at least one column that holds the feedback text" };
      file.columnsConfirmed = true;
      log("Columns of '" + file.filename + "' confirmed.");
      return { status: "success" };
    },
    cancel_analysis() { return { status: "error", message: "No analysis of this file is running." }; },
    estimate_analysis(fileId) {
      const file = files.find((f) => f.id === fileId);
      if (!file) return { status: "error", message: "File not found" };
      return { status: "success", texts: 1200, distinct_texts: 950, cached: 0, texts_to_send: 900, requests: 18,
        input_tokens: 41000, expected_seconds: 306, parallel_requests: 1, requests_per_minute: 30,
        engine: apiKey ? "gemini" : "local", file_bytes: 150000, batch_job_suggested: false };
    },
    resume_batch_jobs() { return { status: "success", jobs: [] }; },
    analyze_file_as_batch_job() { return { status: "error", message: "Batch jobs need the program." }; },
    get_analysis_info(fileId) {
      const file = files.find((f) => f.id === fileId);
      if (!file || file.status !== "analyzed") return {};
      const local = !apiKey && env.ANALYSIS_ENGINE !== "gemini";
      return { file_id: fileId, engine: local ? "local" : "gemini", engine_label: local ? "the local engine" : "Gemini",
        analysed_at: file.created_at };
    },
    save_settings(settings) {
      const s = settings || {};
      const text = (k) => (s[k] === undefined || s[k] === null ? "" : String(s[k]).trim());
      const key = text("api_key");
      if (key && !key.startsWith("••••")) apiKey = key;
      const pairs = [["duplicate_threshold", "DUPLICATE_SIMILARITY_THRESHOLD"], ["min_feedback_length", "MIN_FEEDBACK_LENGTH"], ["batch_size", "BATCH_SIZE"], ["ignored_phrases", "IGNORED_PHRASES"], ["language_whitelist", "LANGUAGE_WHITELIST"],
        ["analysis_engine", "ANALYSIS_ENGINE"], ["openai_base_url", "OPENAI_BASE_URL"], ["openai_model", "OPENAI_MODEL"]];
      for (const [k, name] of pairs) if (text(k)) env[name] = text(k);
      const renames = text('username') && text('username') !== account.username;
      if (renames || text('password')) {
          if (s.current_password !== account.password)
              return {status: 'error', message: 'The current password is not right.'};
          if (text("username") === "fail")
              return {status: "error", message: "Could not update login credentials."};
          if (text('username')) account.username = text('username');
          if (text("password")) account.password = text("password");
      }
      log("Platform settings updated.");
      return { status: "success" };
    },
    get_files() { return files.map((f) => Object.assign({}, f, productOf(f))); },
    get_products() {
      return products.filter((p) => files.some((f) => f.product_id === p.id)).map((p) =>
        ({ id: p.id, name: p.name, created_at: p.created_at, files: files.filter((f) => f.product_id === p.id).length }))
        .sort((a, b) => a.name.localeCompare(b.name));
    },
    create_product(name) {
      const trimmed = String(name || "").trim();
      if (!trimmed) return { status: "error", message: "A product needs a name." };
      if (products.some((p) => p.name.toLowerCase() === trimmed.toLowerCase()))
        return { status: "error", message: "A product named " + trimmed + " exists already." };
      const product = { id: uuid(), name: trimmed, created_at: utcNow() };
      products.push(product);
      return { status: "success", product: { id: product.id, name: product.name } };
    },
    rename_product(id, name) {
      const product = products.find((p) => p.id === id);
      if (!product) return { status: "error", message: "No such product." };
      product.name = String(name || "").trim() || product.name;
      return { status: "success" };
    },
    merge_products(id, into) {
      if (id === into || !products.some((p) => p.id === into)) return { status: "error", message: "No such product." };
      for (const f of files) if (f.product_id === id) f.product_id = into;
      return { status: "success" };
    },
    move_file_to_product(fileId, productId) {
      const file = files.find((f) => f.id === fileId);
      if (!file || !products.some((p) => p.id === productId)) return { status: "error", message: "No such product." };
      file.product_id = productId;
      return { status: "success" };
    },
    upload_csv() {
      if (options.uploadAnswer === "cancel") return { status: "cancelled" };
      const name = "feedback-export-" + (files.length + 1) + ".csv";
      const file = { id: uuid(), filename: name, filepath: "data/uploads/" + name, status: "uploaded", created_at: utcNow() };
      files.unshift(file);
      log("Uploaded file '" + name + "' (id=" + file.id.slice(0, 8) + "). Ready for analysis.");
      return { status: "success", file_id: file.id, filename: name };
    },
    async analyze_file(fileId) {
      const file = files.find((f) => f.id === fileId);
      if (!file) return { status: "error", message: "File not found" };
      log("Starting analysis of '" + file.filename + "'...");
      file.status = "analyzing";
      const stages = ["loading", "preprocessing", "cache", "deduplicating", "batching"];
      const batches = 6;
      let step = 0;
      const total = stages.length + batches + 4;
      const tick = (stage, batch) => {
        step += 1;
        progress = { file_id: fileId, stage: stage, batch: batch || 0, batches: batch ? batches : 0, percent: Math.min(100, Math.trunc(step * 100 / total)) };
        return new Promise((resolve) => setTimeout(resolve, options.stepMs || 350));
      };
      for (const stage of stages) await tick(stage);
      for (let b = 1; b <= batches; b += 1) {
        await tick("analyzing", b);
        if (scenario === "analyze-fail" && b === 2) {
          progress = { stage: "idle" };
          file.status = "error";
          log("Batch 2 failed after 4 attempts: the model answered 'API key not valid'.");
          return { status: "error", message: "Analysis pipeline failed. Check console." };
        }
      }
      for (const stage of ["merging", "scoring", "storing", "done"]) await tick(stage);
      clustersByFile[fileId] = buildRecords();
      file.status = "analyzed";
      progress = { stage: "idle" };
      log("Analysis complete for '" + file.filename + "'.");
      return { status: "success", message: "Analysis complete for " + file.filename };
    },
    get_analysis_progress() { return Object.assign({}, progress); },
    delete_file(fileId) {
      const index = files.findIndex((f) => f.id === fileId);
      if (index < 0) return { status: "error", message: "File not found" };
      const [file] = files.splice(index, 1);
      delete clustersByFile[fileId];
      log("Deleted analyzed file '" + file.filename + "'.");
      return { status: "success", message: "File deleted" };
    },
    get_kpi(filter) {
      const issues = load(filter, false);
      const suggestions = load(filter, true);
      if (!issues.length && !suggestions.length) return Object.assign({}, kpiZero);
      const resolved = issues.filter((r) => r.status === "resolved").length;
      return {
        total_feedback: issues.reduce((sum, r) => sum + freq(r), 0), total_feedback_change: 0,
        clusters: issues.length, clusters_new: 0,
        high_priority: issues.filter((r) => score(r) >= 70).length, high_priority_change: 0,
        immediate_actions: issues.filter((r) => r.category === "Immediate Action Required").length, immediate_actions_change: 0,
        resolution_rate: issues.length ? Math.trunc(resolved * 100 / issues.length) : 0, resolution_rate_change: 0,
        suggestions_collected: suggestions.length,
      };
    },
    get_matrix(filter) {
      return load(filter, false).map((r) => ({
        name: get(r, "topic", "Unassigned Issue"), x: get(r, "urgency", 5) / 10, y: get(r, "impact", 5) / 10,
        score: score(r), severity: severity(score(r)), reasoning: get(r, "reasoning", ""),
        why_it_matters: get(r, "reasoning", ""), confidence: confidencePercent(r),
      }));
    },
    get_issues(filter) {
      return sorted(load(filter, false)).slice(0, 8).map((r, i) => ({
        id: get(r, "id", null), rank: i + 1, name: get(r, "topic", "Unknown Cluster"),
        category: get(r, "issue_type", "General feedback"), mentions: freq(r), score: score(r),
        source_ids: get(r, "feedback_indices", []), original_texts: get(r, "original_texts", []),
        status: get(r, "status", "pending"), reasoning: get(r, "reasoning", ""), why_it_matters: get(r, "reasoning", ""),
        confidence: confidencePercent(r), recommended_action: get(r, "recommended_action", ""),
      }));
    },
    get_suggestions(filter) { return sorted(load(filter, true)); },
    get_clusters_detail(filter) { return load(filter, false); },
    mark_issue_status(issueId, status) {
      for (const list of Object.values(clustersByFile)) for (const r of list) if (r.id === issueId) r.status = status;
      log("Marked issue " + issueId + " as " + status + ".");
      return true;
    },
    get_sentiment(filter) {
      const issues = load(filter, false);
      const sums = { positive: 0, neutral: 0, negative: 0 };
      for (const r of issues) sums[score(r) >= 70 ? "negative" : score(r) >= 50 ? "neutral" : "positive"] += freq(r);
      const total = sums.positive + sums.neutral + sums.negative;
      if (!total) return { positive: 0, neutral: 0, negative: 0 };
      return { positive: Math.trunc(sums.positive / total * 100), neutral: Math.trunc(sums.neutral / total * 100), negative: Math.trunc(sums.negative / total * 100) };
    },
    get_trend(filter) {
      const issues = load(filter, false).slice(0, 4);
      if (!issues.length) return { labels: ["No Data"], positive: [0], neutral: [0], negative: [0] };
      const out = { labels: [], positive: [], neutral: [], negative: [] };
      for (const r of issues) {
        const f = freq(r);
        const s = score(r);
        const [p, n, g] = s >= 70 ? [0.1, 0.2, 0.7] : s >= 50 ? [0.3, 0.4, 0.3] : [0.7, 0.2, 0.1];
        out.labels.push(Array.from(String(get(r, "topic", "Topic"))).slice(0, 15).join(""));
        out.positive.push(s < 50 ? Math.max(1, Math.trunc(f * p)) : Math.trunc(f * p));
        out.neutral.push(Math.trunc(f * n));
        out.negative.push(s >= 70 ? Math.max(1, Math.trunc(f * g)) : Math.trunc(f * g));
      }
      return out;
    },
    get_recommendations(filter) {
      return sorted(load(filter, false)).map((r) => ({
        id: get(r, "id", null), title: "Action Required: " + get(r, "topic", ""),
        text: get(r, "recommended_action", "Review this feedback manually."),
        priority: score(r) >= 85 ? "critical" : score(r) >= 70 ? "high" : "medium",
        status: get(r, "status", "pending"), source_ids: get(r, "feedback_indices", []),
      }));
    },
    get_dashboard(filter) {
      return {
        kpi: ops.get_kpi(filter), matrix: ops.get_matrix(filter), issues: ops.get_issues(filter),
        all_issues: ops.get_clusters_detail(filter), suggestions: ops.get_suggestions(filter),
        sentiment: ops.get_sentiment(filter), trend: ops.get_trend(filter),
        recommendations: ops.get_recommendations(filter),
        row_facts: {},
        funnel: load(filter, false).length ? { text: "453 rows in the file \u2192 431 texts analysed (dropped: 12 empty or too short, 10 stock phrases) \u2192 40 near-duplicates merged \u2192 391 texts in issues, 40 in suggestions" } : null,
        bands: [
          { name: "critical", label: "Critical (85+)", from: 85 }, { name: "high", label: "High (70\u201384)", from: 70 },
          { name: "medium", label: "Medium (50\u201369)", from: 50 }, { name: "low", label: "Low (under 50)", from: 0 },
        ],
      };
    },
    // The page's refresh: the views above, with cards for every issue and suggestion; no dates,
    // so no trends, and no earlier analysis to compare with.
    get_dashboard_view(filter) {
      const all = ops.get_dashboard(filter);
      const card = (r, i) => ({
        id: get(r, "id", null), rank: i + 1, name: get(r, "topic", "Unknown Cluster"),
        category: get(r, "issue_type", "General feedback"), mentions: freq(r), total_mentions: freq(r), score: score(r),
        status: get(r, "status", "pending"), reasoning: get(r, "reasoning", ""), why_it_matters: get(r, "reasoning", ""),
        confidence: confidencePercent(r), recommended_action: get(r, "recommended_action", ""),
        reopened: false, new: false, previous: null, trend: null,
      });
      return {
        kpi: all.kpi, matrix: all.matrix, sentiment: all.sentiment, trend: all.trend,
        recommendations: all.recommendations, bands: all.bands, funnel: all.funnel,
        issue_cards: sorted(load(filter, false)).map(card), suggestion_cards: sorted(load(filter, true)).map(card),
        issue_trends: ops.get_issue_trends(filter && filter.file_id, "auto"), comparison: null, reopened: 0,
        chart_basis: { split: "priority", rating_scale: null, rated_mentions: 0, mentions: all.kpi.total_feedback || 0 },
        filter_options: { sources: [], first_date: null, last_date: null, rating_scale: null },
      };
    },
    get_issue_trends(fileId, period) {
      return { period: period === "week" ? "week" : "day", buckets: [], totals: [], last_quarter_from: null, series: [] };
    },
    get_issue_texts(issueId, filter) {
      const r = load(filter, false).concat(load(filter, true)).find((c) => c.id === issueId);
      if (!r) return null;
      const rows = get(r, "feedback_indices", []);
      return {
        id: r.id, topic: get(r, "topic", ""), total: freq(r),
        texts: get(r, "original_texts", []).map((text, k) => ({ row: rows[k], text: text })),
      };
    },
    export_dashboard(filter) { return exportAs("PDF", "Vextora_Report.pdf", filter, "PDF report generated successfully!"); },
    export_csv(filter) { return exportAs("CSV", "Vextora_Data.csv", filter, "CSV data exported successfully!"); },
    export_texts_csv(filter) { return exportAs("CSV", "Vextora_Texts.csv", filter, "Texts exported successfully!"); },
    get_recent_exports() { return recentExports.slice(); },
  };

  function exportAs(type, name, filter, message) {
    const count = load(filter, false).length + load(filter, true).length;
    if (!count) return { status: "error", message: "No data to export" };
    if (options.saveAnswer === "cancel") return { status: "cancelled" };
    const path = "/home/pm/Documents/" + name;
    log("Exported " + (type === "PDF" ? "PDF report" : "CSV data") + " to " + path);
    const entry = { filename: name, path: path, type: type, time: localNow(), count: count };
    recentExports.unshift(entry);
    return { status: "success", export: entry, filename: name, message: message };
  }

  const refusals = {
    get_activities: [], get_files: [], get_products: [], get_matrix: [], get_issues: [], get_suggestions: [],
    get_clusters_detail: [], get_recommendations: [], get_recent_exports: [], get_kpi: {}, get_dashboard: {}, get_dashboard_view: {},
    get_issue_trends: { period: "day", buckets: [], totals: [], last_quarter_from: null, series: [] }, get_issue_texts: null,
    get_sentiment: { positive: 0, neutral: 0, negative: 0 }, get_analysis_info: {}, get_file_columns: [],
    get_trend: { labels: [], positive: [], neutral: [], negative: [] },
    get_settings: { api_key: "", username: "admin" }, mark_issue_status: false,
    get_analysis_progress: { stage: "idle" },
  };
  const open = new Set(["login", "log_activity", "log_custom_activity", "needs_first_account", "create_first_account"]);

  const bridge = {};
  for (const name of Object.keys(ops)) {
    bridge[name] = function () {
      const args = Array.from(arguments);
      return new Promise((resolve) => {
        setTimeout(async () => {
          if (!signedIn && !open.has(name)) {
            const refusal = has(refusals, name) ? refusals[name] : { status: "error", message: "Not signed in." };
            resolve(JSON.parse(JSON.stringify(refusal)));
            return;
          }
          const result = await ops[name].apply(null, args);
          resolve(result === undefined ? null : JSON.parse(JSON.stringify(result)));
        }, delayMs);
      });
    };
  }
  window.vextora = bridge;
})();
