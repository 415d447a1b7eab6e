// The dashboard's lists and figures: key figures with their changes, issue and suggestion cards
// with their history, trend and original texts, recommendations, the band legend and the recent
// exports. Pure rendering from the bridge's results; the caller owns the data and the actions
// behind the buttons.
"use strict";

(function (Vx) {
  const el = Vx.el;
  const has = function (record, key) {
    return Vx.isObject(record) && Object.prototype.hasOwnProperty.call(record, key);
  };
  const get = function (record, key, fallback) {
    return has(record, key) ? record[key] : fallback;
  };

  function severityOf(score) {
    const s = Number(score) || 0;
    return s >= 85 ? "critical" : s >= 70 ? "high" : s >= 50 ? "medium" : "low";
  }
  Vx.severityOf = severityOf;

  const KPIS = [
    ["kpi-total-feedback", "total_feedback", Vx.formatInteger],
    ["kpi-clusters", "clusters", Vx.formatInteger],
    ["kpi-high-priority", "high_priority", Vx.formatInteger],
    ["kpi-immediate-actions", "immediate_actions", Vx.formatInteger],
    ["kpi-resolution-rate", "resolution_rate", Vx.formatPercent],
    ["kpi-suggestions", "suggestions_collected", Vx.formatInteger],
  ];

  // The changes against the analysis compared with: [figure's element, change member, how it
  // reads, whether a rise is good news].
  const CHANGES = [
    ["kpi-total-feedback", "total_feedback_change", "percent", false],
    ["kpi-clusters", "clusters_new", "new", false],
    ["kpi-high-priority", "high_priority_change", "count", false],
    ["kpi-immediate-actions", "immediate_actions_change", "count", false],
    ["kpi-resolution-rate", "resolution_rate_change", "points", true],
  ];
  const oneDecimal = new Intl.NumberFormat("en-US", { maximumFractionDigits: 1 });

  function changeText(kind, value) {
    const size = Math.abs(value);
    if (kind === "new") return value > 0 ? "+" + Vx.formatInteger(value) + " new" : "none new";
    const arrow = value > 0 ? "▲ " : value < 0 ? "▼ " : "= ";
    if (kind === "percent") return arrow + oneDecimal.format(size) + "%";
    if (kind === "points") return arrow + Vx.formatInteger(size) + (size === 1 ? " point" : " points");
    return arrow + Vx.formatInteger(size);
  }

  // The Reopened? figure: resolved issues mentioned again after their resolution. Made here, so
  // that the page's markup keeps the six figures the program always had.
  function reopenedFigure() {
    let node = Vx.byId("kpi-reopened");
    if (node) return node;
    node = el("span", { id: "kpi-reopened", cls: "kpi-value num" });
    Vx.byId("kpi-resolution-rate").closest(".kpis").append(el("div", { cls: "kpi kpi-reopened" }, [
      el("span", { cls: "kpi-label", text: "Reopened?" }),
      node,
      el("span", { cls: "kpi-note", text: "resolved, then mentioned again" }),
    ]));
    return node;
  }

  // comparison: the analysis the changes are against, or null: then no change is shown at all,
  // since zeros would claim that nothing changed.
  function renderKpis(kpi, comparison, reopened) {
    for (const [id, key, format] of KPIS) {
      const node = Vx.byId(id);
      const value = get(kpi, key, 0);
      node.textContent = format(value);
      node.dataset.value = String(value);
    }
    const earlier = Vx.isObject(comparison) && Vx.isObject(comparison.kpi) ? comparison.kpi : null;
    for (const [id, key, kind, riseIsGood] of CHANGES) {
      const tile = Vx.byId(id).closest(".kpi");
      let change = tile.querySelector(".kpi-change");
      if (!change) {
        change = el("span", { cls: "kpi-change num" });
        Vx.byId(id).after(change);
      }
      change.hidden = !earlier;
      if (!earlier) {
        change.textContent = "";
        continue;
      }
      const value = Number(get(kpi, key, 0)) || 0;
      change.textContent = changeText(kind, value);
      change.dataset.value = String(value);
      change.dataset.direction = value > 0 ? "up" : value < 0 ? "down" : "same";
      change.dataset.tone = kind === "new" ? (value > 0 ? "bad" : "same") : value === 0 ? "same"
        : (value > 0) === riseIsGood ? "good" : "bad";
      const base = { "kpi-total-feedback": "total_feedback", "kpi-clusters": "clusters", "kpi-high-priority": "high_priority",
        "kpi-immediate-actions": "immediate_actions", "kpi-resolution-rate": "resolution_rate" }[id];
      change.title = "Since " + textOf(comparison.filename) + ": it was " + Vx.formatInteger(get(earlier, base, 0)) +
        (id === "kpi-resolution-rate" ? "%" : "") + ".";
    }
    const count = Number(reopened) || 0;
    const node = reopenedFigure();
    node.textContent = Vx.formatInteger(count);
    node.dataset.value = String(count);
    node.closest(".kpi").classList.toggle("kpi-alert", count > 0);
  }

  // Makes an issue card's item from a stored cluster record, with the defaults that the
  // program's own issue list uses.
  function itemFromRecord(record, rank) {
    return {
      id: get(record, "id", null),
      rank: rank,
      name: get(record, "topic", "Unknown Cluster"),
      category: get(record, "issue_type", "General feedback"),
      mentions: get(record, "frequency", 1),
      score: get(record, "priority_score", 0),
      source_ids: get(record, "feedback_indices", []),
      original_texts: get(record, "original_texts", []),
      status: get(record, "status", "pending"),
      reasoning: get(record, "reasoning", ""),
      confidence: Math.trunc(Number(get(record, "confidence", 0.95)) * 100),
      recommended_action: get(record, "recommended_action", ""),
    };
  }

  // Highest score first; equal scores keep the store's order.
  function byScore(records) {
    return records
      .map(function (record, index) { return [record, index]; })
      .sort(function (a, b) {
        return (Number(get(b[0], "priority_score", 0)) || 0) - (Number(get(a[0], "priority_score", 0)) || 0) || a[1] - b[1];
      })
      .map(function (pair) { return pair[0]; });
  }

  function recordsAsItems(records) {
    return byScore(Array.isArray(records) ? records : []).map(function (record, i) {
      return itemFromRecord(record, i + 1);
    });
  }

  function figure(label, text, extraClass) {
    return el("div", { cls: "figure" }, [
      el("dt", { text: label }),
      el("dd", { cls: "num" + (extraClass ? " " + extraClass : ""), text: text }),
    ]);
  }

  function textOf(value) {
    if (typeof value === "string") return value;
    if (value === null || value === undefined) return "";
    return typeof value === "object" ? JSON.stringify(value) : String(value);
  }

  function statusTag(status) {
    const known = Object.prototype.hasOwnProperty.call(Vx.ISSUE_STATUS, status);
    return el("span", {
      cls: "status status-" + (known ? status : "other"),
      text: Vx.issueStatusLabel(status),
      title: Vx.issueStatusLabel(status),
    });
  }

  const STATUS_ACTIONS = [
    ["in_progress", "Mark in progress"],
    ["resolved", "Mark resolved"],
    ["dismissed", "Dismiss"],
  ];

  function statusButtons(item) {
    const buttons = STATUS_ACTIONS.filter(function (a) { return a[0] !== item.status; }).map(function (a) {
      return el("button", {
        cls: "button button-small status-button" + (a[0] === "resolved" ? " status-button-resolve" : ""),
        type: "button",
        text: a[1],
        data: { status: a[0] },
        disabled: item.id === null || item.id === undefined,
      });
    });
    if (item.status !== "pending") {
      buttons.unshift(el("button", {
        cls: "button button-small button-quiet status-button",
        type: "button",
        text: "Reopen",
        data: { status: "pending" },
        disabled: item.id === null || item.id === undefined,
      }));
    }
    return buttons;
  }

  // What the card says of the issue's history: new since the analysis compared with, or where it
  // stood there; nothing without a comparison.
  function historyNote(item, comparison) {
    if (!Vx.isObject(comparison)) return null;
    const file = textOf(comparison.filename);
    if (item.new === true) return el("span", { cls: "card-history card-history-new", text: "New since " + file });
    const before = item.previous;
    if (!Vx.isObject(before)) return null;
    const scores = "score " + Vx.formatInteger(before.score) + " → " + Vx.formatInteger(item.score);
    const text = (typeof before.rank === "number" ? "Was #" + before.rank + ", " : "Was ") + scores;
    return el("span", { cls: "card-history", text: text, title: "In " + file + ": " + textOf(before.topic) });
  }

  function trendTag(item) {
    const state = Vx.TREND_STATES && Vx.TREND_STATES[item.trend];
    if (!state) return null;
    return el("span", { cls: "tag trend-tag trend-" + item.trend, text: state.label, title: state.label + ": " + state.text });
  }

  // One issue or suggestion. options.statusButtons adds the buttons that mark the status;
  // options.comparison is the analysis the history notes refer to.
  function clusterCard(item, options) {
    const texts = Array.isArray(item.original_texts) ? item.original_texts : [];
    const mentions = Number(item.mentions) || texts.length;
    const severity = severityOf(item.score);
    const head = el("div", { cls: "card-head" }, [
      el("span", { cls: "card-rank num", text: item.rank }),
      el("div", { cls: "card-title" }, [
        el("h3", { cls: "card-name", text: textOf(item.name), title: textOf(item.name) }),
        el("div", { cls: "card-tags" }, [
          el("span", { cls: "tag", text: textOf(item.category), title: textOf(item.category) }),
          statusTag(item.status),
          item.reopened === true ? el("span", {
            cls: "tag reopened-tag", text: "Reopened?",
            title: "Marked resolved, and mentioned again after the feedback it was resolved on.",
          }) : null,
          trendTag(item),
          historyNote(item, options && options.comparison),
        ]),
      ]),
      el("dl", { cls: "card-figures" }, [
        figure("Mentions", Vx.formatInteger(item.mentions)),
        figure("Score", Vx.formatInteger(item.score), "score score-" + severity),
        figure("Confidence", Vx.formatPercent(item.confidence)),
      ]),
    ]);
    const body = el("div", { cls: "card-body" }, [
      textOf(item.reasoning) ? el("p", { cls: "card-section" }, [
        el("span", { cls: "card-label", text: "Why it matters" }),
        el("span", { cls: "card-text", text: textOf(item.reasoning) }),
      ]) : null,
      textOf(item.recommended_action) ? el("p", { cls: "card-section" }, [
        el("span", { cls: "card-label", text: "Recommended action" }),
        el("span", { cls: "card-text", text: textOf(item.recommended_action) }),
      ]) : null,
    ]);
    const toggle = el("button", {
      cls: "button button-small button-quiet texts-toggle",
      type: "button",
      text: Vx.verbatims.buttonText({ mentions: mentions }),
      attrs: { "aria-expanded": "false" },
      disabled: mentions === 0 || item.id === null || item.id === undefined,
    });
    const actions = el("div", { cls: "card-actions" }, [toggle, el("span", { cls: "spacer" })]
      .concat(options && options.statusButtons ? statusButtons(item) : []));
    const card = el("li", {
      cls: "card card-" + severity,
      data: { status: textOf(item.status), rank: item.rank, trend: textOf(item.trend), reopened: item.reopened === true },
    }, [head, body, actions, el("div", { cls: "verbatims", hidden: true })]);
    if (item.id !== null && item.id !== undefined) card.dataset.issueId = String(item.id);
    card.vextoraItem = item;
    return card;
  }

  // The filter the dashboard shows, for the texts opened under a card.
  let currentFilter = {};
  function useFilter(filter) {
    currentFilter = Vx.isObject(filter) ? filter : {};
  }

  // Kept for callers of the earlier page: the rows' facts now come with each issue's texts.
  function useRowFacts() {}

  function toggleTexts(card, button) {
    return Vx.verbatims.toggle(card, button, currentFilter);
  }

  function renderClusters(listId, emptyId, items, options, emptyText) {
    const list = Vx.byId(listId);
    list.replaceChildren.apply(list, items.map(function (item) { return clusterCard(item, options); }));
    const empty = Vx.byId(emptyId);
    empty.hidden = items.length > 0;
    if (emptyText) empty.textContent = emptyText;
  }

  function renderRecommendations(recommendations) {
    const list = Vx.byId("recommendations-list");
    const items = Array.isArray(recommendations) ? recommendations : [];
    list.replaceChildren.apply(list, items.map(function (r) {
      // The band the matrix and the legends use; older answers carry only "priority".
      const priority = textOf(get(r, "band", get(r, "priority", "medium")));
      const status = get(r, "status", "pending");
      const text = textOf(get(r, "text", ""));
      const severity = Vx.SEVERITIES.find(function (s) { return s.key === priority; });
      return el("li", { cls: "recommendation", data: { priority: priority } }, [
        el("div", { cls: "recommendation-head" }, [
          el("span", { cls: "priority priority-" + priority, text: priority, title: severity ? severity.label : "" }),
          el("h3", { cls: "recommendation-title", text: textOf(get(r, "title", "")) }),
          statusTag(status),
        ]),
        text ? el("p", { cls: "recommendation-text", text: text }) : null,
      ]);
    }));
    Vx.byId("recommendations-empty").hidden = items.length > 0;
  }

  // The titles and notes of the split and the mix say what they count: ratings or priority bands.
  function renderChartNotes(basis) {
    const b = Vx.isObject(basis) ? basis : {};
    const byRating = b.split === "rating";
    const rated = Vx.formatInteger(b.rated_mentions) + " of " + Vx.formatInteger(b.mentions);
    Vx.byId("split-heading").textContent = byRating ? "Mentions by rating" : "Mentions by priority band";
    Vx.byId("split-heading").nextElementSibling.textContent = byRating
      ? "Share of the rated mentions in issues (" + rated + " mentions carry a rating), by the stars their rows gave."
      : "Share of the feedback in issues, by each issue's priority score. The file has no ratings: not a measure of sentiment.";
    Vx.byId("trend-heading").textContent = byRating ? "Ratings of the top issues" : "Mentions of the top issues";
    Vx.byId("trend-heading").nextElementSibling.textContent = byRating
      ? "The four highest priorities, each with its mentions counted by the rating of their rows."
      : "The four highest priorities, each with its mentions in its own priority band. The file has no ratings.";
    Vx.byId("trend-chart").setAttribute("aria-label", Vx.byId("trend-heading").textContent);
  }

  function renderSplitLegend(split) {
    const list = Vx.byId("split-list");
    list.replaceChildren.apply(list, Vx.BANDS.map(function (band) {
      const swatch = el("span", { cls: "swatch" });
      swatch.style.backgroundColor = band.color;
      const value = get(split, band.key, 0);
      return el("li", { cls: "legend-item", data: { band: band.key } }, [
        swatch,
        el("span", { cls: "legend-label", text: band.label }),
        el("span", { cls: "legend-value num", text: Vx.formatPercent(value), data: { value: value } }),
      ]);
    }));
  }

  // Opens an export with the desktop's default application, or shows it in its folder.
  async function openExport(path, showFolder) {
    const result = await Vx.call("open_export", [path, showFolder], { status: "error", message: "The program did not answer." });
    if (Vx.isRefusal(result)) return Vx.goToSignIn();
    if (!Vx.isObject(result) || result.status !== "success") {
      Vx.toast("Could not open the export: " + textOf(result && result.message), "error");
    }
  }

  function renderExports(exportsList) {
    const list = Vx.byId("recent-exports-list");
    const items = Array.isArray(exportsList) ? exportsList : [];
    list.replaceChildren.apply(list, items.map(function (entry) {
      const count = Number(get(entry, "count", 0));
      const path = textOf(get(entry, "path", ""));
      const exists = get(entry, "exists", true) !== false;
      // Served by the team server, an export is downloaded from its link instead.
      const link = typeof get(entry, "download", null) === "string" ? get(entry, "download", "") : "";
      const open = link
        ? el("a", { cls: "button button-small", text: "Download", attrs: { href: link, download: "" } })
        : el("button", { cls: "button button-small", type: "button", text: "Open", disabled: !exists,
          title: exists ? "Open with the default application" : "The file was moved or deleted" });
      const folder = el("button", { cls: "button button-small", type: "button", text: "Show in folder", disabled: !exists,
        hidden: Vx.isServed() });
      if (!link) open.addEventListener("click", function () { openExport(path, false); });
      folder.addEventListener("click", function () { openExport(path, true); });
      return el("li", { cls: "export" + (exists ? "" : " export-gone"), title: path, data: { path: path } }, [
        el("span", { cls: "export-type", text: textOf(get(entry, "type", "")) }),
        el("div", { cls: "export-main" }, [
          el("p", { cls: "export-name", text: textOf(get(entry, "filename", "")) }),
          el("p", { cls: "export-path", text: exists ? path : path + " (moved or deleted)" }),
        ]),
        el("div", { cls: "export-side" }, [
          el("p", { cls: "num", text: Vx.formatInteger(count) + (count === 1 ? " record" : " records") }),
          el("p", { cls: "export-time num", text: textOf(get(entry, "time", "")) }),
        ]),
        el("div", { cls: "export-actions" }, [open, folder]),
      ]);
    }));
    Vx.byId("recent-exports-empty").hidden = items.length > 0;
  }

  Vx.panels = {
    renderKpis: renderKpis,
    recordsAsItems: recordsAsItems,
    renderClusters: renderClusters,
    useRowFacts: useRowFacts,
    useFilter: useFilter,
    toggleTexts: toggleTexts,
    renderChartNotes: renderChartNotes,
    renderRecommendations: renderRecommendations,
    renderSplitLegend: renderSplitLegend,
    renderExports: renderExports,
    textOf: textOf,
  };
})(window.Vx);
