// The mentions over time: a chart of the top issues' mentions per day or week with all issues'
// mentions per period behind them, the last quarter of the span shaded, and the issues marked
// rising, new or falling. Draws what get_issue_trends (or the refresh's issue_trends) answers;
// the period the user picks is asked of the bridge again for this chart alone.
"use strict";

(function (Vx) {
  const el = Vx.el;
  const TOP = 5;
  const COLORS = ["#0ea5e9", "#f97316", "#8b5cf6", "#10b981", "#e11d48"];
  const STATES = {
    rising: { label: "Rising", text: "at least twice its earlier rate and share of the feedback" },
    new: { label: "New", text: "no mention before" },
    falling: { label: "Falling", text: "at most half its earlier rate and share of the feedback" },
  };
  Vx.TREND_STATES = STATES;

  let chart = null;
  let period = "auto";
  let reference = "";
  let periodChanged = function () {};

  const dayFormat = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric", timeZone: "UTC" });
  const yearDayFormat = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric", year: "numeric", timeZone: "UTC" });
  // "Mar 2", or "Mar 2, 2021" where the chart spans more than one year.
  function dayLabel(text, withYear) {
    const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text));
    if (!match) return String(text);
    return (withYear ? yearDayFormat : dayFormat).format(new Date(Date.UTC(+match[1], +match[2] - 1, +match[3])));
  }

  // Why a state compares from its day, in words, for the tags and the note.
  function basisText(basis, from, withYear) {
    const day = dayLabel(from, withYear);
    if (basis === "reference") return "from the reference date " + day;
    if (basis === "issue_change") return "from " + day + ", where its share of the feedback changed";
    if (basis === "volume_change") return "from " + day + ", where the feedback grew";
    if (basis === "export_before") return "since the export compared with";
    return "in the last quarter, from " + day;
  }

  // A tag's title: the state's meaning and what it compares.
  function stateTitle(series, withYear) {
    const state = STATES[series.state];
    if (!state) return "";
    return state.label + ": " + state.text + ", " + basisText(series.basis, series.from, withYear) + " (" +
      Vx.formatInteger(series.mentions_before) + " mentions before, " + Vx.formatInteger(series.mentions_after) + " after).";
  }
  Vx.trendTitle = function (state, series) {
    return series ? stateTitle(series, false) : STATES[state] ? STATES[state].label + ": " + STATES[state].text : "";
  };

  // Shades the periods from the day the states compare from: the reference date, the change the
  // feedback shows, or the last quarter.
  const lastQuarter = {
    id: "vextoraLastQuarter",
    beforeDatasetsDraw: function (c, args, options) {
      const from = options && options.index;
      const label = options && options.label ? options.label : "Last quarter";
      if (typeof from !== "number" || from < 0) return;
      const x = c.scales.x;
      const area = c.chartArea;
      // The width of one period: the ticks cannot tell it, since crowded labels are skipped.
      const step = c.data.labels.length > 1 ? x.getPixelForValue(1) - x.getPixelForValue(0) : area.right - area.left;
      const left = Math.max(area.left, x.getPixelForValue(from) - step / 2);
      const ctx = c.ctx;
      ctx.save();
      ctx.fillStyle = "rgba(14, 165, 233, 0.07)";
      ctx.fillRect(left, area.top, area.right - left, area.bottom - area.top);
      ctx.fillStyle = "#0369a1";
      ctx.font = "600 11px " + Chart.defaults.font.family;
      ctx.textAlign = "left";
      ctx.textBaseline = "top";
      ctx.fillText(label, left + 6, area.top + 4);
      ctx.restore();
    },
  };

  function init(panel, onPeriod) {
    periodChanged = onPeriod;
    const select = el("select", { id: "trend-period", attrs: { "aria-label": "Period of the chart" } }, [
      ["auto", "Period: chosen from the span"], ["day", "Per day"], ["week", "Per week"],
    ].map(function (pair) {
      const option = el("option", { text: pair[1] });
      option.value = pair[0];
      return option;
    }));
    select.addEventListener("change", function () {
      period = select.value;
      periodChanged(period);
    });
    // A release or any other day to compare from: written, not picked, so that an empty field
    // stays empty and nothing filters until a whole date is there.
    const referenceInput = el("input", {
      id: "trend-reference", cls: "date-input", type: "text",
      attrs: { placeholder: "YYYY-MM-DD", inputmode: "numeric", maxlength: "10", spellcheck: "false",
        "aria-label": "Compare from this date, such as a release", title: "Compare the mentions from this date, such as a release, with those before it" },
    });
    const referenceClear = el("button", { id: "trend-reference-clear", cls: "button button-small button-quiet", type: "button", text: "Clear", hidden: true });
    const commitReference = function () {
      const value = referenceInput.value.trim();
      const valid = value === "" || Vx.isDayText(value);
      referenceInput.classList.toggle("input-invalid", !valid);
      if (!valid || value === reference) return;
      reference = value;
      referenceClear.hidden = reference === "";
      periodChanged(period, "reference");
    };
    referenceInput.addEventListener("change", commitReference);
    referenceInput.addEventListener("keydown", function (event) { if (event.key === "Enter") commitReference(); });
    referenceClear.addEventListener("click", function () {
      referenceInput.value = "";
      commitReference();
    });
    panel.replaceChildren(
      el("header", { cls: "panel-head panel-head-row" }, [
        el("div", {}, [
          el("h2", { id: "trends-heading", cls: "panel-title", text: "Mentions over time" }),
          el("p", { id: "trends-note", cls: "panel-note" }),
        ]),
        el("div", { cls: "trend-controls" }, [
          el("label", { cls: "filter filter-field", attrs: { for: "trend-reference" } }, [
            el("span", { cls: "filter-label", text: "Release" }), referenceInput, referenceClear,
          ]),
          select,
        ]),
      ]),
      el("div", { cls: "chart-box" }, [
        el("canvas", { id: "issue-trends-chart", attrs: { role: "img", "aria-label": "Mentions of the top issues over time" } }),
      ]),
      el("p", { id: "trends-empty", cls: "list-empty", hidden: true }),
      el("ul", { id: "trend-marks", cls: "trend-marks" }));
    panel.setAttribute("aria-labelledby", "trends-heading");
  }

  function describeCanvas(canvas, lines) {
    canvas.replaceChildren(el("ul", { cls: "visually-hidden" }, lines.map(function (line) { return el("li", { text: line }); })));
    canvas.dataset.points = String(lines.length);
  }

  function sum(list) {
    return (Array.isArray(list) ? list : []).reduce(function (a, b) { return a + (Number(b) || 0); }, 0);
  }

  function renderMarks(series, judgedFrom, withYear) {
    const marked = series.filter(function (s) { return Object.prototype.hasOwnProperty.call(STATES, s.state); });
    // Rising and new first: they are what a release or a change brought.
    const order = { rising: 0, new: 1, falling: 2 };
    marked.sort(function (a, b) { return order[a.state] - order[b.state]; });
    const list = Vx.byId("trend-marks");
    list.replaceChildren.apply(list, marked.map(function (s) {
      const state = STATES[s.state];
      return el("li", { cls: "trend-mark", data: { state: s.state, issueId: Vx.panels.textOf(s.id), basis: Vx.panels.textOf(s.basis) } }, [
        el("span", { cls: "trend-tag trend-" + s.state, text: state.label, title: stateTitle(s, withYear) }),
        el("span", { cls: "trend-topic", text: Vx.panels.textOf(s.topic) }),
        el("span", { cls: "trend-count num", text: Vx.formatInteger(Number(s.mentions_before) || 0) + " → " +
          Vx.formatInteger(Number(s.mentions_after) || 0) + " mentions", title: "Before and from " + dayLabel(s.from, withYear) }),
      ]);
    }));
    list.hidden = marked.length === 0;
    if (marked.length === 0 && judgedFrom) {
      list.hidden = false;
      list.append(el("li", { cls: "trend-mark trend-none", text: "No issue is rising, new or falling." }));
    }
  }

  const SHADE_LABELS = { reference: "From the reference date", volume_change: "Since the feedback grew", last_quarter: "Last quarter" };

  // trends: {period, buckets, totals, last_quarter_from, series: [{id, topic, counts, state, from,
  // basis, mentions_before, mentions_after}], reference_date, compared_from, compared_from_basis}.
  function render(trends) {
    const t = Vx.isObject(trends) ? trends : {};
    const buckets = Array.isArray(t.buckets) ? t.buckets.map(String) : [];
    const series = Array.isArray(t.series) ? t.series.filter(Vx.isObject) : [];
    const canvas = Vx.byId("issue-trends-chart");
    const box = canvas.parentElement;
    const empty = Vx.byId("trends-empty");
    const none = buckets.length === 0;
    box.hidden = none;
    empty.hidden = !none;
    Vx.byId("trend-period").disabled = none;
    Vx.byId("trend-period").value = period;
    Vx.byId("trend-reference").disabled = none;
    if (none) {
      empty.textContent = "These issues have no dated mentions. Give the file's date column the role “Date of the row” " +
        "(Columns) and analyze it again to see its mentions over time.";
      Vx.byId("trends-note").textContent = "";
      renderMarks([], null, false);
      canvas.dataset.points = "0";
      return;
    }
    const perWeek = t.period === "week";
    // A chart over more than one year names the years.
    const withYear = buckets[0].slice(0, 4) !== buckets[buckets.length - 1].slice(0, 4);
    const from = typeof t.compared_from === "string" ? t.compared_from : null;
    const basis = typeof t.compared_from_basis === "string" ? t.compared_from_basis : "last_quarter";
    // The period holding the day compared from: that day itself, or the week it falls in.
    let fromIndex = -1;
    if (from) buckets.forEach(function (b, i) { if (b <= from) fromIndex = i; });
    const top = series.slice(0, TOP);
    const totals = Array.isArray(t.totals) ? t.totals.map(Number) : [];
    const compared = from === null ? "" : basis === "reference"
      ? " The states compare the mentions from the reference date " + dayLabel(from, withYear) + " with those before it, as rates per day and shares of the feedback."
      : basis === "volume_change"
        ? " The feedback grew from " + dayLabel(from, withYear) + " (shaded); each issue is compared from there, or from where its own share changed."
        : " The shaded " + (perWeek ? "weeks hold" : "days are") + " the last quarter of the span, from " + dayLabel(from, withYear) +
          "; an issue whose share of the feedback changed clearly is compared from there instead.";
    Vx.byId("trends-note").textContent = "Mentions per " + (perWeek ? "week" : "day") + " of the " + top.length +
      " highest priorities, over all issues' " + Vx.formatInteger(sum(totals)) + " mentions from " + (perWeek ? "the week of " : "") +
      dayLabel(buckets[0], withYear) + " to " + (perWeek ? "the week of " : "") + dayLabel(buckets[buckets.length - 1], withYear) + "." + compared;
    Vx.byId("trend-reference").value = reference;
    Vx.byId("trend-reference-clear").hidden = reference === "";
    describeCanvas(canvas, top.map(function (s) {
      return Vx.panels.textOf(s.topic) + ": " + sum(s.counts) + " mentions" + (STATES[s.state] ? ", " + STATES[s.state].label : "");
    }));
    renderMarks(series, from, withYear);
    if (!Vx.charts.available()) return;
    const labels = buckets.map(function (b) { return perWeek ? "Week of " + dayLabel(b, withYear) : dayLabel(b, withYear); });
    const datasets = top.map(function (s, i) {
      return {
        type: "line",
        label: Vx.panels.textOf(s.topic) + (STATES[s.state] ? " (" + STATES[s.state].label + ")" : ""),
        data: (Array.isArray(s.counts) ? s.counts : []).map(Number),
        borderColor: COLORS[i],
        backgroundColor: COLORS[i],
        borderWidth: 2,
        pointRadius: buckets.length > 40 ? 0 : 2.5,
        // Straight segments: counts are whole numbers per period, and a curve between them would
        // draw values that never happened.
        tension: 0,
        order: 1,
        yAxisID: "y",
      };
    });
    // All issues' mentions on an axis of their own, so that the top issues' lines are not
    // squashed under totals several times their height.
    datasets.push({
      type: "bar",
      label: "All issues (right axis)",
      data: totals,
      backgroundColor: "rgba(148, 163, 184, 0.28)",
      borderWidth: 0,
      order: 2,
      yAxisID: "all",
    });
    const shade = { index: fromIndex, label: SHADE_LABELS[basis] || "Last quarter" };
    if (chart) {
      chart.data.labels = labels;
      chart.data.datasets = datasets;
      chart.options.plugins.vextoraLastQuarter = shade;
      chart.update();
      return;
    }
    chart = new Chart(canvas, {
      type: "bar",
      data: { labels: labels, datasets: datasets },
      options: {
        interaction: { mode: "index", intersect: false },
        scales: {
          x: { grid: { display: false }, ticks: { maxRotation: 0, autoSkip: true, maxTicksLimit: 12 } },
          y: { beginAtZero: true, position: "left", ticks: { precision: 0 }, title: { display: true, text: "Mentions of these issues" } },
          all: {
            beginAtZero: true, position: "right", grid: { drawOnChartArea: false },
            ticks: { precision: 0, color: "#94a3b8" }, title: { display: true, text: "All issues", color: "#94a3b8" },
          },
        },
        plugins: {
          vextoraLastQuarter: shade,
          legend: { position: "bottom", labels: { boxWidth: 10, boxHeight: 10 } },
        },
      },
      plugins: [lastQuarter],
    });
  }

  Vx.trends = {
    init: init,
    render: render,
    period: function () { return period; },
    // The day the states compare from, as the user wrote it ("YYYY-MM-DD"), or "".
    reference: function () { return reference; },
    reset: function () {
      period = "auto";
      reference = "";
      const input = Vx.byId("trend-reference");
      if (input) {
        input.value = "";
        input.classList.remove("input-invalid");
      }
    },
  };
})(window.Vx);
