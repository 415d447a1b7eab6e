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
    rising: { label: "Rising", text: "at least twice its earlier rate in the last quarter" },
    new: { label: "New", text: "first mentioned in the last quarter" },
    falling: { label: "Falling", text: "at most half its earlier rate in the last quarter" },
  };
  Vx.TREND_STATES = STATES;

  let chart = null;
  let period = "auto";
  let periodChanged = function () {};

  const dayFormat = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric", timeZone: "UTC" });
  function dayLabel(text) {
    const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text));
    return match ? dayFormat.format(new Date(Date.UTC(+match[1], +match[2] - 1, +match[3]))) : String(text);
  }

  // Shades the periods from the last quarter's first day on: where Rising and New are judged.
  const lastQuarter = {
    id: "vextoraLastQuarter",
    beforeDatasetsDraw: function (c, args, options) {
      const from = options && options.index;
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
      ctx.fillText("Last quarter", left + 6, area.top + 4);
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
    panel.replaceChildren(
      el("header", { cls: "panel-head panel-head-row" }, [
        el("div", {}, [
          el("h2", { id: "trends-heading", cls: "panel-title", text: "Mentions over time" }),
          el("p", { id: "trends-note", cls: "panel-note" }),
        ]),
        select,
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

  function renderMarks(series, quarterFrom) {
    const marked = series.filter(function (s) { return Object.prototype.hasOwnProperty.call(STATES, s.state); });
    // Rising and new first: they are what a release or a change brought.
    const order = { rising: 0, new: 1, falling: 2 };
    marked.sort(function (a, b) { return order[a.state] - order[b.state]; });
    const list = Vx.byId("trend-marks");
    list.replaceChildren.apply(list, marked.map(function (s) {
      const state = STATES[s.state];
      return el("li", { cls: "trend-mark", data: { state: s.state, issueId: Vx.panels.textOf(s.id) } }, [
        el("span", { cls: "trend-tag trend-" + s.state, text: state.label, title: state.label + ": " + state.text }),
        el("span", { cls: "trend-topic", text: Vx.panels.textOf(s.topic) }),
        el("span", { cls: "trend-count num", text: Vx.formatInteger(sum(s.counts)) + " mentions" }),
      ]);
    }));
    list.hidden = marked.length === 0;
    if (marked.length === 0 && quarterFrom) {
      list.hidden = false;
      list.append(el("li", { cls: "trend-mark trend-none", text: "No issue is rising, new or falling in the last quarter." }));
    }
  }

  // trends: {period, buckets, totals, last_quarter_from, series: [{id, topic, counts, state}]}.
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
    if (none) {
      empty.textContent = "These issues have no dated mentions. Give the file's date column the role “Date of the row” " +
        "(Columns) and analyze it again to see its mentions over time.";
      Vx.byId("trends-note").textContent = "";
      renderMarks([], null);
      canvas.dataset.points = "0";
      return;
    }
    const perWeek = t.period === "week";
    // The period holding the last quarter's first day: that day itself, or the week it falls in.
    let quarterIndex = -1;
    if (typeof t.last_quarter_from === "string") {
      buckets.forEach(function (b, i) { if (b <= t.last_quarter_from) quarterIndex = i; });
    }
    const top = series.slice(0, TOP);
    const totals = Array.isArray(t.totals) ? t.totals.map(Number) : [];
    Vx.byId("trends-note").textContent = "Mentions per " + (perWeek ? "week" : "day") + " of the " + top.length +
      " highest priorities, over all issues' " + Vx.formatInteger(sum(totals)) + " mentions from " + (perWeek ? "the week of " : "") + dayLabel(buckets[0]) +
      " to " + (perWeek ? "the week of " : "") + dayLabel(buckets[buckets.length - 1]) + "." +
      (quarterIndex >= 0 ? " The shaded " + (perWeek ? "weeks hold" : "days are") + " the last quarter of the span, from " +
        dayLabel(t.last_quarter_from) + "." : "");
    describeCanvas(canvas, top.map(function (s) {
      return Vx.panels.textOf(s.topic) + ": " + sum(s.counts) + " mentions" + (STATES[s.state] ? ", " + STATES[s.state].label : "");
    }));
    renderMarks(series, t.last_quarter_from);
    if (!Vx.charts.available()) return;
    const labels = buckets.map(function (b) { return perWeek ? "Week of " + dayLabel(b) : dayLabel(b); });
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
      };
    });
    datasets.push({
      type: "bar",
      label: "All issues",
      data: totals,
      backgroundColor: "rgba(148, 163, 184, 0.28)",
      borderWidth: 0,
      order: 2,
    });
    const quarter = { index: quarterIndex };
    if (chart) {
      chart.data.labels = labels;
      chart.data.datasets = datasets;
      chart.options.plugins.vextoraLastQuarter = quarter;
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
          y: { beginAtZero: true, ticks: { precision: 0 }, title: { display: true, text: "Mentions" } },
        },
        plugins: {
          vextoraLastQuarter: quarter,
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
    reset: function () { period = "auto"; },
  };
})(window.Vx);
