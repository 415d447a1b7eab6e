// An issue's original texts, opened under its card: each with its date, rating, source and
// reference, searchable and sortable by date, with how many are shown of the total.
// The texts come from get_issue_texts when the list is opened, under the dashboard's filter.
"use strict";

(function (Vx) {
  const el = Vx.el;
  const SORTS = [["file", "In file order"], ["newest", "Newest first"], ["oldest", "Oldest first"]];

  // "2026-03-18 · ★ 1 · Support ticket": what is known of a row besides its text.
  function factsLine(entry) {
    const parts = [];
    if (typeof entry.date === "string") parts.push(entry.date);
    if (typeof entry.rating === "number") parts.push("\u2605 " + String(entry.rating));
    if (typeof entry.source === "string") parts.push(entry.source);
    return parts.join(" \u00b7 ");
  }

  function reference(entry) {
    if (typeof entry.id === "string") return entry.id;
    return entry.row === null || entry.row === undefined ? "" : "#" + Vx.panels.textOf(entry.row);
  }

  function sorted(entries, order) {
    if (order === "file") return entries;
    const direction = order === "newest" ? -1 : 1;
    // Undated texts last either way; equal dates keep the file's order.
    return entries.map(function (e, i) { return [e, i]; }).sort(function (a, b) {
      const da = typeof a[0].date === "string" ? a[0].date : null;
      const db = typeof b[0].date === "string" ? b[0].date : null;
      if (da !== db) {
        if (da === null) return 1;
        if (db === null) return -1;
        return da < db ? -direction : direction;
      }
      return a[1] - b[1];
    }).map(function (pair) { return pair[0]; });
  }

  function renderList(box) {
    const data = box.vextoraTexts;
    const words = box.querySelector(".verbatims-search").value.trim().toLowerCase();
    const order = box.querySelector(".verbatims-sort").value;
    const shown = sorted(data.texts.filter(function (entry) {
      return !words || String(entry.text).toLowerCase().includes(words) || factsLine(entry).toLowerCase().includes(words) ||
        reference(entry).toLowerCase().includes(words);
    }), order);
    const list = box.querySelector(".original-texts");
    list.replaceChildren.apply(list, shown.map(function (entry) {
      const meta = factsLine(entry);
      return el("li", { cls: "original-text", data: { date: entry.date || "" } }, [
        el("span", { cls: "original-id num", text: reference(entry), title: reference(entry) }),
        el("span", { cls: "original-body" }, [
          el("span", { text: Vx.panels.textOf(entry.text) }),
          meta ? el("span", { cls: "original-meta", text: meta }) : null,
        ]),
      ]);
    }));
    const count = box.querySelector(".verbatims-count");
    count.textContent = Vx.formatInteger(shown.length) + " of " + Vx.formatInteger(data.total) +
      (data.total === 1 ? " text" : " texts") +
      (data.texts.length < data.total ? " (" + Vx.formatInteger(data.texts.length) + " match the dashboard’s filters)" : "");
    count.dataset.shown = String(shown.length);
    count.dataset.total = String(data.total);
  }

  function build(box, data) {
    const search = el("input", {
      cls: "verbatims-search", type: "search",
      attrs: { placeholder: "Search these texts", "aria-label": "Search this issue's texts", spellcheck: "false" },
    });
    const sort = el("select", { cls: "verbatims-sort", attrs: { "aria-label": "Order of the texts" } }, SORTS.map(function (pair) {
      const option = el("option", { text: pair[1] });
      option.value = pair[0];
      return option;
    }));
    box.vextoraTexts = data;
    box.replaceChildren(
      el("div", { cls: "verbatims-bar" }, [search, sort, el("span", { cls: "verbatims-count num" })]),
      el("ol", { cls: "original-texts" }));
    search.addEventListener("input", function () { renderList(box); });
    sort.addEventListener("change", function () { renderList(box); });
    renderList(box);
  }

  // Opens or closes the texts of the card's issue; they are fetched each time they open, so
  // that they follow the filter of the moment.
  async function toggle(card, button, filter) {
    const box = card.querySelector(".verbatims");
    const item = card.vextoraItem;
    if (!box.hidden) {
      box.hidden = true;
      button.setAttribute("aria-expanded", "false");
      button.textContent = Vx.verbatims.buttonText(item);
      return;
    }
    button.disabled = true;
    const data = await Vx.call("get_issue_texts", [String(item.id), filter], null);
    button.disabled = false;
    if (!Vx.isObject(data) || !Array.isArray(data.texts)) {
      Vx.toast("The texts of " + Vx.panels.textOf(item.name) + " could not be read.", "error");
      return;
    }
    build(box, { texts: data.texts.filter(Vx.isObject), total: Number(data.total) || data.texts.length });
    box.hidden = false;
    button.setAttribute("aria-expanded", "true");
    button.textContent = "Hide the original texts";
  }

  Vx.verbatims = {
    toggle: toggle,
    buttonText: function (item) {
      const n = Number(item.mentions) || 0;
      return n === 1 ? "Show the original text" : "Show the " + Vx.formatInteger(n) + " original texts";
    },
  };
})(window.Vx);
