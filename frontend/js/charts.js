// The dashboard's three charts (priority matrix, split of mentions, mention mix), drawn
// with the locally installed Chart.js. Each chart is made once and then given new data.
// Texts from the model reach the page only as canvas text or through textContent.
"use strict";

(function (Vx) {
  const SEVERITIES = [
    { key: "critical", label: "Critical (85+)", color: "#dc2626" },
    { key: "high", label: "High (70–84)", color: "#f97316" },
    { key: "medium", label: "Medium (50–69)", color: "#eab308" },
    { key: "low", label: "Low (under 50)", color: "#94a3b8" },
  ];
  // The bands of the split and the mix. The program names them after sentiment: where the rows
  // carry ratings they are the rating bands of the mentions, otherwise the priority bands of the
  // issues that the mentions belong to (chart_basis says which).
  const BANDS = [
    { key: "negative", label: "High priority (70+)", color: "#f97316" },
    { key: "neutral", label: "Medium (50–69)", color: "#eab308" },
    { key: "positive", label: "Low (under 50)", color: "#94a3b8" },
  ];
  const PRIORITY_BANDS = BANDS.map(function (b) { return { label: b.label, color: b.color }; });
  const RATING_BANDS = {
    5: ["1–2 ★", "3 ★", "4–5 ★"],
    10: ["0–6", "7–8", "9–10"],
  };
  const RATING_COLORS = ["#dc2626", "#eab308", "#16a34a"];
  Vx.BANDS = BANDS;
  Vx.SEVERITIES = SEVERITIES;

  // The program names the priority bands and their thresholds; the page gives them colours.
  // bands: [{name, label, from}], highest first, as get_dashboard answers.
  function useBands(bands) {
    if (!Array.isArray(bands)) return;
    const byName = {};
    for (const band of bands) if (Vx.isObject(band) && typeof band.name === "string") byName[band.name] = band;
    for (const severity of SEVERITIES) {
      const band = byName[severity.key];
      if (band && typeof band.label === "string") severity.label = band.label;
    }
    if (byName.high && typeof byName.high.from === "number") PRIORITY_BANDS[0].label = "High priority (" + byName.high.from + "+)";
    if (byName.medium && typeof byName.medium.label === "string") PRIORITY_BANDS[1].label = byName.medium.label;
    if (byName.low && typeof byName.low.label === "string") PRIORITY_BANDS[2].label = byName.low.label;
    useBasis(null);
  }

  // basis: get_dashboard_view's chart_basis; the bands read as ratings or as priorities.
  function useBasis(basis) {
    const scale = Vx.isObject(basis) && basis.split === "rating" ? RATING_BANDS[basis.rating_scale] || RATING_BANDS[5] : null;
    BANDS.forEach(function (band, i) {
      band.label = scale ? scale[i] : PRIORITY_BANDS[i].label;
      band.color = scale ? RATING_COLORS[i] : PRIORITY_BANDS[i].color;
    });
  }

  const charts = {};

  function available() {
    return typeof window.Chart === "function";
  }

  function setDefaults() {
    const Chart = window.Chart;
    Chart.defaults.font.family = getComputedStyle(document.body).fontFamily;
    Chart.defaults.font.size = 12;
    Chart.defaults.color = "#475569";
    Chart.defaults.borderColor = "#e2e8f0";
    Chart.defaults.animation.duration = 250;
    Chart.defaults.maintainAspectRatio = false;
  }

  // Without the chart library (setup not run) the panels say so instead of staying blank.
  function showMissing(canvas) {
    const box = canvas.parentElement;
    if (box.querySelector(".chart-missing")) return;
    box.append(Vx.el("p", {
      cls: "chart-missing",
      text: "The chart library is missing. Run scripts/setup-deps, then open the window again.",
    }));
  }

  // The canvas's own content is what assistive technology reads, and what a test can check.
  function describe(canvas, lines) {
    const list = Vx.el("ul", { cls: "visually-hidden" }, lines.map(function (line) {
      return Vx.el("li", { text: line });
    }));
    canvas.replaceChildren(list);
    canvas.dataset.points = String(lines.length);
  }

  const oneDecimal = new Intl.NumberFormat("en-US", { maximumFractionDigits: 1 });
  function tenths(value) {
    return oneDecimal.format(Number(value) * 10);
  }

  const quadrants = {
    id: "vextoraQuadrants",
    beforeDatasetsDraw: function (chart) {
      const area = chart.chartArea;
      const x = chart.scales.x.getPixelForValue(0.5);
      const y = chart.scales.y.getPixelForValue(0.5);
      const ctx = chart.ctx;
      ctx.save();
      ctx.strokeStyle = "#cbd5e1";
      ctx.setLineDash([4, 4]);
      ctx.beginPath();
      ctx.moveTo(x, area.top);
      ctx.lineTo(x, area.bottom);
      ctx.moveTo(area.left, y);
      ctx.lineTo(area.right, y);
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.fillStyle = "#94a3b8";
      ctx.font = "600 11px " + Chart.defaults.font.family;
      ctx.textBaseline = "top";
      ctx.textAlign = "right";
      ctx.fillText("Act now", area.right - 6, area.top + 6);
      ctx.textAlign = "left";
      ctx.fillText("Plan", area.left + 6, area.top + 6);
      ctx.textBaseline = "bottom";
      ctx.fillText("Watch", area.left + 6, area.bottom - 6);
      ctx.textAlign = "right";
      ctx.fillText("Quick fixes", area.right - 6, area.bottom - 6);
      ctx.restore();
    },
  };

  function matrixTooltip(tooltipElement) {
    return function (context) {
      const tip = context.tooltip;
      if (!tip || tip.opacity === 0 || !tip.dataPoints || !tip.dataPoints.length) {
        tooltipElement.hidden = true;
        return;
      }
      const items = tip.dataPoints.map(function (point) {
        const p = point.raw.point;
        const severity = SEVERITIES.find(function (s) { return s.key === p.severity; });
        const reasoning = String(p.reasoning || p.why_it_matters || "");
        return Vx.el("div", { cls: "tip-item" }, [
          Vx.el("p", { cls: "tip-title", text: p.name }),
          Vx.el("p", {
            cls: "tip-meta",
            text: "Score " + Vx.formatInteger(p.score) + " · " + (severity ? severity.label.split(" ")[0] : p.severity) +
              " · urgency " + tenths(p.x) + ", impact " + tenths(p.y) + " · confidence " + Vx.formatPercent(p.confidence),
          }),
          reasoning ? Vx.el("p", { cls: "tip-text", text: reasoning }) : null,
        ]);
      });
      tooltipElement.replaceChildren.apply(tooltipElement, items);
      tooltipElement.hidden = false;
      const box = tooltipElement.parentElement.getBoundingClientRect();
      const width = tooltipElement.offsetWidth;
      const height = tooltipElement.offsetHeight;
      // Beside the point where there is room, else above or below it; never over it.
      const gap = 14;
      let left;
      let top = Math.max(0, Math.min(tip.caretY - height / 2, box.height - height));
      if (tip.caretX + gap + width <= box.width) {
        left = tip.caretX + gap;
      } else if (tip.caretX - gap - width >= 0) {
        left = tip.caretX - gap - width;
      } else {
        left = Math.max(0, Math.min(tip.caretX - width / 2, box.width - width));
        top = tip.caretY - gap - height >= 0 ? tip.caretY - gap - height : tip.caretY + gap;
      }
      tooltipElement.style.left = left + "px";
      tooltipElement.style.top = top + "px";
    };
  }

  function drawMatrix(canvas, tooltipElement, points) {
    describe(canvas, points.map(function (p) {
      return p.name + ": urgency " + tenths(p.x) + ", impact " + tenths(p.y) + ", score " + p.score + " (" + p.severity + ")";
    }));
    if (!available()) return showMissing(canvas);
    const datasets = SEVERITIES.map(function (s) {
      return {
        label: s.label,
        data: points.filter(function (p) { return p.severity === s.key; }).map(function (p) {
          return { x: Number(p.x), y: Number(p.y), point: p };
        }),
        backgroundColor: s.color + "cc",
        borderColor: s.color,
        borderWidth: 1.5,
        pointRadius: 7,
        pointHoverRadius: 9,
        clip: false,
      };
    });
    if (charts.matrix) {
      charts.matrix.data.datasets = datasets;
      charts.matrix.update();
      return;
    }
    const axis = function (title) {
      return {
        min: 0,
        max: 1,
        title: { display: true, text: title, font: { weight: "600" } },
        ticks: { stepSize: 0.2, callback: function (value) { return tenths(value); } },
        grid: { display: false },
      };
    };
    charts.matrix = new Chart(canvas, {
      type: "scatter",
      data: { datasets: datasets },
      options: {
        layout: { padding: 10 },
        interaction: { mode: "point", intersect: true },
        scales: { x: axis("Urgency"), y: axis("Impact") },
        plugins: {
          legend: { position: "bottom", labels: { usePointStyle: true, boxWidth: 8, boxHeight: 8 } },
          tooltip: { enabled: false, external: matrixTooltip(tooltipElement) },
        },
      },
      plugins: [quadrants],
    });
  }

  function drawSplit(canvas, split) {
    const values = BANDS.map(function (b) { return Number(split[b.key]) || 0; });
    describe(canvas, BANDS.map(function (b, i) { return b.label + ": " + values[i] + "%"; }));
    if (!available()) return showMissing(canvas);
    const data = {
      labels: BANDS.map(function (b) { return b.label; }),
      datasets: [{
        data: values,
        backgroundColor: BANDS.map(function (b) { return b.color; }),
        borderColor: "#ffffff",
        borderWidth: 2,
      }],
    };
    if (charts.split) {
      charts.split.data = data;
      charts.split.update();
      return;
    }
    charts.split = new Chart(canvas, {
      type: "doughnut",
      data: data,
      options: {
        cutout: "64%",
        plugins: {
          legend: { display: false },
          tooltip: {
            callbacks: {
              label: function (context) { return " " + context.label + ": " + context.parsed + "% of mentions"; },
            },
          },
        },
      },
    });
  }

  function drawMix(canvas, trend) {
    const labels = Array.isArray(trend.labels) ? trend.labels.map(String) : [];
    describe(canvas, labels.map(function (label, i) {
      return label + ": " + BANDS.map(function (b) {
        return b.label + " " + ((trend[b.key] || [])[i] || 0);
      }).join(", ");
    }));
    if (!available()) return showMissing(canvas);
    const datasets = BANDS.map(function (b) {
      return {
        label: b.label,
        data: (trend[b.key] || []).map(Number),
        backgroundColor: b.color,
        borderRadius: 2,
        maxBarThickness: 56,
      };
    });
    if (charts.mix) {
      charts.mix.data.labels = labels;
      charts.mix.data.datasets = datasets;
      charts.mix.update();
      return;
    }
    charts.mix = new Chart(canvas, {
      type: "bar",
      data: { labels: labels, datasets: datasets },
      options: {
        scales: {
          x: { stacked: true, grid: { display: false } },
          y: { stacked: true, beginAtZero: true, ticks: { precision: 0 }, title: { display: true, text: "Mentions" } },
        },
        plugins: { legend: { position: "bottom", labels: { boxWidth: 10, boxHeight: 10 } } },
      },
    });
  }

  // Fits every chart of the page to its box again: a chart drawn while its page was hidden (an
  // analysis that ended while the settings were in front) has no size until then.
  function refit() {
    if (!available()) return;
    for (const chart of Object.values(window.Chart.instances || {})) {
      chart.resize();
      chart.update("none");
    }
  }

  if (available()) setDefaults();

  Vx.charts = {
    available: available,
    refit: refit,
    useBands: useBands,
    useBasis: useBasis,
    matrix: drawMatrix,
    split: drawSplit,
    mix: drawMix,
  };
})(window.Vx);
