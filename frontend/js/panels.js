// The dashboard's lists and figures: key figures, issue and suggestion cards with their
// original texts, recommendations, the band legend and the recent exports. Pure rendering from
// the bridge's results; the caller owns the data and the actions behind the buttons.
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

  // The change members are left out on purpose: the program keeps no earlier figures, so a
  // change shown next to a figure would not be a fact.
  function renderKpis(kpi) {
    for (const [id, key, format] of KPIS) {
      const node = Vx.byId(id);
      const value = get(kpi, key, 0);
      node.textContent = format(value);
      node.dataset.value = String(value);
    }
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

  // One issue or suggestion. options.statusButtons adds the buttons that mark the status.
  function clusterCard(item, options) {
    const texts = Array.isArray(item.original_texts) ? item.original_texts : [];
    const severity = severityOf(item.score);
    const head = el("div", { cls: "card-head" }, [
      el("span", { cls: "card-rank num", text: item.rank }),
      el("div", { cls: "card-title" }, [
        el("h3", { cls: "card-name", text: textOf(item.name), title: textOf(item.name) }),
        el("div", { cls: "card-tags" }, [
          el("span", { cls: "tag", text: textOf(item.category), title: textOf(item.category) }),
          statusTag(item.status),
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
      text: texts.length === 1 ? "Show the original text" : "Show the " + Vx.formatInteger(texts.length) + " original texts",
      attrs: { "aria-expanded": "false" },
      disabled: texts.length === 0,
    });
    const actions = el("div", { cls: "card-actions" }, [toggle, el("span", { cls: "spacer" })]
      .concat(options && options.statusButtons ? statusButtons(item) : []));
    const card = el("li", {
      cls: "card card-" + severity,
      data: { status: textOf(item.status), rank: item.rank },
    }, [head, body, actions, el("ol", { cls: "original-texts", hidden: true })]);
    if (item.id !== null && item.id !== undefined) card.dataset.issueId = String(item.id);
    card.vextoraItem = item;
    return card;
  }

  // The date, rating, source and reference of rows, by row index, as the dashboard call gave them.
  let rowFacts = {};
  function useRowFacts(facts) {
    rowFacts = Vx.isObject(facts) ? facts : {};
  }

  // "2026-10-02 · ★ 1 · App Store": what is known of a row besides its text.
  function factsLine(fact) {
    if (!Vx.isObject(fact)) return "";
    const parts = [];
    if (typeof fact.date === "string") parts.push(fact.date);
    if (typeof fact.rating === "number") parts.push("\u2605 " + String(fact.rating));
    if (typeof fact.source === "string") parts.push(fact.source);
    return parts.join(" \u00b7 ");
  }

  // The texts are built the first time they are opened: a cluster can hold hundreds.
  function toggleTexts(card, button) {
    const list = card.querySelector(".original-texts");
    const opening = list.hidden;
    if (opening && !list.childElementCount) {
      const item = card.vextoraItem;
      const ids = Array.isArray(item.source_ids) ? item.source_ids : [];
      item.original_texts.forEach(function (text, k) {
        const fact = ids[k] === undefined ? null : rowFacts[String(ids[k])];
        const reference = Vx.isObject(fact) && typeof fact.id === "string" ? fact.id
          : ids[k] === undefined ? "" : "#" + textOf(ids[k]);
        const meta = factsLine(fact);
        list.append(el("li", { cls: "original-text" }, [
          el("span", { cls: "original-id num", text: reference }),
          el("span", { cls: "original-body" }, [
            el("span", { text: textOf(text) }),
            meta ? el("span", { cls: "original-meta", text: meta }) : null,
          ]),
        ]));
      });
    }
    list.hidden = !opening;
    button.setAttribute("aria-expanded", opening ? "true" : "false");
    const count = list.childElementCount;
    button.textContent = opening ? "Hide the original text" + (count === 1 ? "" : "s")
      : count === 1 ? "Show the original text" : "Show the " + Vx.formatInteger(count) + " original texts";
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
      const open = el("button", { cls: "button button-small", type: "button", text: "Open", disabled: !exists,
        title: exists ? "Open with the default application" : "The file was moved or deleted" });
      const folder = el("button", { cls: "button button-small", type: "button", text: "Show in folder", disabled: !exists });
      open.addEventListener("click", function () { openExport(path, false); });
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
    toggleTexts: toggleTexts,
    renderRecommendations: renderRecommendations,
    renderSplitLegend: renderSplitLegend,
    renderExports: renderExports,
    textOf: textOf,
  };
})(window.Vx);
