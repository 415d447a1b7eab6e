// The products the feedback files belong to: the file list's groups, the toolbar's choice of a
// file's product, and the dialog that names a new product, renames one or merges it into another.
// Asks the bridge, and tells the controller (onChanged) when the files' products changed so that
// it reloads the list and the comparisons that depend on them.
"use strict";

(function (Vx) {
  const el = Vx.el;
  const NEW_PRODUCT = "\u0000new";
  let products = [];
  let changed = function () {};
  // What the open dialog does: rename or merge `product`, or start a new product for `file`.
  let editing = { product: null, file: null };

  async function load() {
    const answer = await Vx.call("get_products", [], []);
    products = Array.isArray(answer) ? answer.filter(Vx.isObject) : [];
    return products;
  }

  function productById(id) {
    return products.find(function (p) { return p.id === id; }) || null;
  }

  // The files by product, the products by name; files of no product (none is placed until the
  // next start of an older database) come last, under no heading.
  function groups(files) {
    const byProduct = new Map();
    const loose = [];
    for (const file of files) {
      if (typeof file.product_id === "string" && file.product_id) {
        if (!byProduct.has(file.product_id)) byProduct.set(file.product_id, { id: file.product_id, name: Vx.panels.textOf(file.product), files: [] });
        byProduct.get(file.product_id).files.push(file);
      } else {
        loose.push(file);
      }
    }
    const named = Array.from(byProduct.values()).sort(function (a, b) { return a.name.localeCompare(b.name); });
    if (loose.length > 0) named.push({ id: null, name: "", files: loose });
    return named;
  }

  function heading(group) {
    return el("li", { cls: "product-heading", data: { productId: group.id } }, [
      el("span", { cls: "product-heading-name", text: group.name, title: group.name }),
      el("button", {
        cls: "product-edit", type: "button", text: "\u22EF", title: "Rename " + group.name + " or merge it into another product",
        attrs: { "aria-label": "Rename or merge the product " + group.name }, data: { productId: group.id },
      }),
    ]);
  }

  // The toolbar's product of the selected file: every product, and a new one.
  function renderSelect(file) {
    const select = Vx.byId("product-select");
    const field = select.closest(".product-field");
    const placed = Boolean(file && typeof file.product_id === "string" && file.product_id);
    field.hidden = !placed;
    if (!placed) return;
    const options = products.map(function (p) {
      const option = el("option", { text: Vx.panels.textOf(p.name) });
      option.value = p.id;
      return option;
    });
    const fresh = el("option", { text: "New product\u2026" });
    fresh.value = NEW_PRODUCT;
    options.push(fresh);
    select.replaceChildren.apply(select, options);
    select.value = file.product_id;
    select.dataset.fileId = file.id;
  }

  async function moveTo(file, productId) {
    const result = await Vx.call("move_file_to_product", [file.id, productId], { status: "error", message: "The program did not answer." });
    if (Vx.isRefusal(result)) return Vx.goToSignIn();
    if (!Vx.isObject(result) || result.status !== "success") {
      Vx.toast("The file could not be moved: " + Vx.panels.textOf(result && result.message), "error");
    } else {
      const product = productById(productId);
      Vx.toast(Vx.panels.textOf(file.filename) + " is now compared with the exports of " +
        Vx.panels.textOf(product ? product.name : "the product") + ".", "ok");
    }
    await changed();
  }

  async function onSelect(file) {
    const select = Vx.byId("product-select");
    if (!file || select.value === file.product_id) return;
    if (select.value === NEW_PRODUCT) {
      select.value = file.product_id;
      openDialog(null, file);
      return;
    }
    await moveTo(file, select.value);
  }

  // Opens the dialog: for a product (rename, merge), or for a new product of `file`.
  function openDialog(productId, file) {
    const product = productId ? productById(productId) : null;
    editing = { product: product, file: product ? null : file };
    const dialog = Vx.byId("product-dialog");
    Vx.byId("product-dialog-title").textContent = product ? "Product " + Vx.panels.textOf(product.name) : "A new product";
    Vx.byId("product-dialog-text").textContent = product
      ? "Its " + Vx.formatInteger(product.files) + (Number(product.files) === 1 ? " export is" : " exports are") +
        " compared with one another only. Rename it, or merge it into another product when both are the same."
      : "Move " + Vx.panels.textOf(file && file.filename) + " into a product of its own: it is then compared with that product's exports only.";
    Vx.byId("product-name-input").value = product ? Vx.panels.textOf(product.name) : "";
    Vx.byId("product-dialog-message").textContent = "";
    const others = product ? products.filter(function (p) { return p.id !== product.id; }) : [];
    const merge = Vx.byId("product-merge-select");
    merge.replaceChildren.apply(merge, others.map(function (p) {
      const option = el("option", { text: Vx.panels.textOf(p.name) });
      option.value = p.id;
      return option;
    }));
    Vx.byId("product-merge-row").hidden = others.length === 0;
    Vx.byId("product-save-button").textContent = product ? "Rename" : "Create and move";
    if (!dialog.open) dialog.showModal();
    Vx.byId("product-name-input").focus();
  }

  function closeDialog() {
    const dialog = Vx.byId("product-dialog");
    if (dialog.open) dialog.close();
  }

  function refuse(result) {
    Vx.byId("product-dialog-message").textContent = Vx.panels.textOf(result && result.message) || "The program did not answer.";
  }

  async function save() {
    const name = Vx.byId("product-name-input").value.trim();
    const button = Vx.byId("product-save-button");
    Vx.setBusy(button, true);
    let result;
    if (editing.product) {
      result = await Vx.call("rename_product", [editing.product.id, name], { status: "error", message: "The program did not answer." });
    } else {
      result = await Vx.call("create_product", [name], { status: "error", message: "The program did not answer." });
      if (Vx.isObject(result) && result.status === "success" && Vx.isObject(result.product)) {
        result = await Vx.call("move_file_to_product", [editing.file.id, result.product.id], { status: "error" });
      }
    }
    Vx.setBusy(button, false);
    if (Vx.isRefusal(result)) return Vx.goToSignIn();
    if (!Vx.isObject(result) || result.status !== "success") return refuse(result);
    closeDialog();
    Vx.toast(editing.product ? "The product is now called " + name + "." : "Moved to the new product " + name + ".", "ok");
    await changed();
  }

  async function merge() {
    const into = productById(Vx.byId("product-merge-select").value);
    if (!editing.product || !into) return;
    const sure = await Vx.confirmAction("Merge " + Vx.panels.textOf(editing.product.name) + " into " + Vx.panels.textOf(into.name) + "?",
      "Their exports are compared with one another from now on, in the order they were added. This cannot be undone, " +
      "but a file can be moved to a product of its own again.", "Merge");
    if (!sure) return;
    const result = await Vx.call("merge_products", [editing.product.id, into.id], { status: "error", message: "The program did not answer." });
    if (Vx.isRefusal(result)) return Vx.goToSignIn();
    if (!Vx.isObject(result) || result.status !== "success") return refuse(result);
    closeDialog();
    Vx.toast("Merged into " + Vx.panels.textOf(into.name) + ".", "ok");
    await changed();
  }

  function init(onChanged, selectedFile) {
    changed = onChanged;
    Vx.byId("product-select").addEventListener("change", function () { onSelect(selectedFile()); });
    Vx.byId("product-save-button").addEventListener("click", save);
    Vx.byId("product-cancel-button").addEventListener("click", closeDialog);
    Vx.byId("product-merge-button").addEventListener("click", merge);
    Vx.byId("product-name-input").addEventListener("keydown", function (event) {
      if (event.key === "Enter") {
        event.preventDefault();
        save();
      }
    });
  }

  Vx.products = {
    init: init,
    load: load,
    groups: groups,
    heading: heading,
    renderSelect: renderSelect,
    openDialog: openDialog,
  };
})(window.Vx);
