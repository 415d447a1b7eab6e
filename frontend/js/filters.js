// The dashboard's filters beside the status: a date range, a rating band, a source, words in the
// original texts, and the analysis the key figures are compared with. Builds its controls once in
// the bar it is given and keeps their values while the page lives; the controller asks it for
// the filter members it adds (params) and is told when one changes.
"use strict";

(function (Vx) {
  const el = Vx.el;
  const values = { dateFrom: "", dateTo: "", rating: "", source: "", search: "", compare: "" };
  let controls = null;
  let changed = function () {};
  let searchTimer = null;
  const SEARCH_PAUSE_MS = 300;

  // Rating bands of the scale the file's ratings are written on; each value is "min:max".
  const RATING_BANDS = {
    5: [["1:2.5", "1–2 ★"], ["3:3.5", "3 ★"], ["4:5", "4–5 ★"]],
    10: [["0:6.5", "0–6"], ["7:8.5", "7–8"], ["9:10", "9–10"]],
  };

  function field(label, control) {
    return el("label", { cls: "filter filter-field" }, [el("span", { cls: "filter-label", text: label }), control]);
  }

  function build(bar) {
    // Dates are written, not picked: WebKit's date field shows today's date while it is empty, as
    // if a filter were set, and filters again at every click of its year arrows.
    const dateInput = function (id, label) {
      return el("input", {
        id: id, cls: "date-input", type: "text",
        attrs: { "aria-label": label, placeholder: "YYYY-MM-DD", inputmode: "numeric", maxlength: "10", spellcheck: "false" },
      });
    };
    const dateFrom = dateInput("filter-date-from", "From date");
    const dateTo = dateInput("filter-date-to", "To date");
    const rating = el("select", { id: "filter-rating" });
    const source = el("select", { id: "filter-source" });
    const search = el("input", {
      id: "filter-search", type: "search",
      attrs: { placeholder: "Words in the texts", "aria-label": "Search the original texts", spellcheck: "false" },
    });
    const compare = el("select", { id: "filter-compare" });
    const clear = el("button", { id: "filter-clear", cls: "button button-small button-quiet", type: "button", text: "Clear filters" });
    const dates = el("span", { cls: "filter-dates" }, [dateFrom, el("span", { cls: "filter-dash", text: "–" }), dateTo]);
    bar.replaceChildren(
      el("div", { cls: "filter-row" }, [
        field("Dates", dates),
        field("Rating", rating),
        field("Source", source),
        field("Search", search),
        clear,
        el("span", { cls: "spacer" }),
        field("Compare with", compare),
      ]),
      el("p", { id: "comparison-note", cls: "comparison-note", hidden: true }));
    const commit = function () {
      // A date is taken once it is a whole, existing day (or cleared); until then nothing changes.
      let valid = true;
      for (const input of [dateFrom, dateTo]) {
        const ok = input.value.trim() === "" || Vx.isDayText(input.value.trim());
        input.classList.toggle("input-invalid", !ok);
        valid = valid && ok;
      }
      if (!valid) return;
      const next = {
        dateFrom: dateFrom.value.trim(), dateTo: dateTo.value.trim(), rating: rating.value, source: source.value,
        compare: compare.value,
      };
      if (Object.keys(next).every(function (key) { return next[key] === values[key]; })) return;
      Object.assign(values, next);
      changed();
    };
    for (const control of [dateFrom, dateTo, rating, source, compare]) control.addEventListener("change", commit);
    for (const input of [dateFrom, dateTo]) {
      input.addEventListener("keydown", function (event) { if (event.key === "Enter") commit(); });
    }
    search.addEventListener("input", function () {
      clearTimeout(searchTimer);
      searchTimer = setTimeout(function () {
        values.search = search.value.trim();
        changed();
      }, SEARCH_PAUSE_MS);
    });
    clear.addEventListener("click", function () {
      reset();
      changed();
    });
    controls = { dateFrom: dateFrom, dateTo: dateTo, rating: rating, source: source, search: search, compare: compare, clear: clear };
  }

  function options(select, pairs, selected) {
    select.replaceChildren.apply(select, pairs.map(function (pair) {
      const option = el("option", { text: pair[1] });
      option.value = pair[0];
      return option;
    }));
    select.value = pairs.some(function (p) { return p[0] === selected; }) ? selected : "";
  }

  // Fills the choices from what the file holds: its sources, its dates, its rating scale, and the
  // other analysed files to compare with. comparison is the one the figures were compared with.
  function useOptions(fileOptions, files, file, comparison) {
    if (!controls) return;
    const o = Vx.isObject(fileOptions) ? fileOptions : {};
    const scale = o.rating_scale === 10 ? 10 : o.rating_scale === 5 ? 5 : null;
    options(controls.rating, [["", scale ? "Any rating" : "No ratings"]].concat(scale ? RATING_BANDS[scale] : []), values.rating);
    controls.rating.disabled = !scale;
    const sources = Array.isArray(o.sources) ? o.sources.filter(function (s) { return typeof s === "string"; }) : [];
    options(controls.source, [["", sources.length ? "Any source" : "No sources"]].concat(sources.map(function (s) { return [s, s]; })),
      values.source);
    controls.source.disabled = sources.length === 0;
    const hasDates = typeof o.first_date === "string";
    for (const input of [controls.dateFrom, controls.dateTo]) input.disabled = !hasDates;
    controls.dateFrom.title = hasDates ? "The file's first day is " + o.first_date : "The file has no dates";
    controls.dateTo.title = hasDates ? "The file's last day is " + o.last_date : "The file has no dates";
    controls.dateFrom.value = values.dateFrom;
    controls.dateTo.value = values.dateTo;
    for (const input of [controls.dateFrom, controls.dateTo]) input.classList.remove("input-invalid");
    controls.search.value = values.search;
    // Only the exports of the file's own product: another product's issues are no earlier state of these.
    const product = file && typeof file.product_id === "string" ? file.product_id : null;
    const others = (Array.isArray(files) ? files : []).filter(function (f) {
      return Vx.isObject(f) && f.id !== (file && file.id) && f.status === "analyzed" && product !== null && f.product_id === product;
    });
    const previous = Vx.isObject(comparison) && !comparison.chosen ? " (" + Vx.panels.textOf(comparison.filename) + ")" : "";
    options(controls.compare, [["", "The export before" + previous]].concat(others.map(function (f) {
      return [f.id, Vx.panels.textOf(f.filename) + " · " + Vx.formatUtcStamp(f.created_at)];
    })).concat([["none", "No comparison"]]), values.compare);
    const note = Vx.byId("comparison-note");
    const productName = file && typeof file.product === "string" ? file.product : "";
    if (Vx.isObject(comparison)) {
      note.textContent = "Changes are against " + Vx.panels.textOf(comparison.filename) +
        (comparison.uploaded_at ? ", uploaded " + Vx.formatUtcStamp(comparison.uploaded_at) : "") +
        (comparison.chosen ? "." : ", the analysed export of " + (productName || "this product") + " before this one.");
      note.hidden = false;
    } else {
      note.textContent = values.compare === "none" ? ""
        : "No earlier export of " + (productName || "this file's product") + " to compare with: no changes are shown.";
      note.hidden = note.textContent === "";
    }
    controls.clear.disabled = !active() && values.compare === "";
  }

  function reset() {
    clearTimeout(searchTimer);
    for (const key of Object.keys(values)) values[key] = "";
    if (!controls) return;
    for (const key of ["dateFrom", "dateTo", "search"]) controls[key].value = "";
    for (const key of ["rating", "source", "compare"]) controls[key].value = "";
  }

  // Whether a filter on the rows is set: dates, rating, source or words.
  function active() {
    return Boolean(values.dateFrom || values.dateTo || values.rating || values.source || values.search);
  }

  // The filter members for the bridge. The page's "Reopened?" is a resolved issue that came
  // back; the stored status stays "resolved".
  function params(status) {
    const p = {};
    if (status === "reopened") {
      p.status = "resolved";
      p.reopened = true;
    } else {
      p.status = status || "";
    }
    if (values.dateFrom) p.date_from = values.dateFrom;
    if (values.dateTo) p.date_to = values.dateTo;
    if (values.rating) {
      const range = values.rating.split(":");
      p.rating_min = Number(range[0]);
      p.rating_max = Number(range[1]);
    }
    if (values.source) p.source = values.source;
    if (values.search) p.search = values.search;
    if (values.compare) p.compare_file_id = values.compare;
    return p;
  }

  // "Showing ...": what the figures below are narrowed to, or "" without a filter.
  function describe(statusLabel) {
    const parts = [];
    if (statusLabel) parts.push("the status “" + statusLabel + "”");
    if (values.dateFrom || values.dateTo) {
      parts.push(values.dateFrom && values.dateTo ? "dates " + values.dateFrom + " to " + values.dateTo
        : values.dateFrom ? "dates from " + values.dateFrom : "dates up to " + values.dateTo);
    }
    if (values.rating && controls) parts.push("ratings " + controls.rating.selectedOptions[0].textContent);
    if (values.source) parts.push("the source “" + values.source + "”");
    if (values.search) parts.push("texts with “" + values.search + "”");
    if (!parts.length) return "";
    return "Showing only issues and suggestions with " + parts.join(", ") +
      ". Every figure, chart and export below follows this filter.";
  }

  Vx.filters = {
    init: function (bar, onChange) {
      changed = onChange;
      build(bar);
    },
    useOptions: useOptions,
    reset: reset,
    active: active,
    params: params,
    describe: describe,
  };
})(window.Vx);
