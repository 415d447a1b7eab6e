// The users view of the team server, for admins: the team's accounts with their roles
// (`list_users`), a role changed in place (`set_user_role`), an account removed after a
// confirmation (`remove_user`) and one added (`add_user`). The server refuses these operations to
// every other role, and the desktop window has one account and no such view.
"use strict";

(function (Vx) {
  const $ = Vx.byId;
  const list = $("users-list");
  const form = $("users-add-form");
  const message = $("users-add-message");
  const ROLES = [["admin", "Admin"], ["analyst", "Analyst"], ["viewer", "Viewer"]];
  const NO_ANSWER = { status: "error", message: "The server did not answer." };

  function say(text, ok) {
    message.textContent = text;
    message.classList.toggle("is-ok", Boolean(ok));
  }

  function succeeded(result) {
    return Vx.isObject(result) && result.status === "success";
  }

  // Runs an operation that changes the accounts and reads the list again either way, so that it
  // shows what the server holds. With `done`, the outcome is said as a toast.
  async function change(operation, args, done) {
    const result = await Vx.call(operation, args, NO_ANSWER);
    if (Vx.isRefusal(result)) return Vx.goToSignIn();
    if (done) {
      if (succeeded(result)) Vx.toast(done, "ok");
      else Vx.toast(Vx.panels.textOf(result && result.message), "error");
    }
    await load();
    return result;
  }

  function roleSelect(user) {
    const select = Vx.el("select", { attrs: { "aria-label": "Role of " + user.username } },
      ROLES.map(function (role) { return Vx.el("option", { text: role[1], attrs: { value: role[0] } }); }));
    select.value = user.role;
    select.addEventListener("change", function () {
      change("set_user_role", [user.username, select.value], user.username + " is now " + select.value + ".");
    });
    return select;
  }

  function removeButton(user) {
    const button = Vx.el("button", { cls: "button button-small button-danger", type: "button", text: "Remove" });
    button.addEventListener("click", async function () {
      const sure = await Vx.confirmAction("Remove " + user.username + "?",
        "The account can no longer sign in, and its open sessions end now. Its triage and activity stay.",
        "Remove");
      if (sure) change("remove_user", [user.username], user.username + " was removed.");
    });
    return button;
  }

  function render(users) {
    list.replaceChildren.apply(list, users.map(function (user) {
      return Vx.el("tr", {}, [
        Vx.el("td", { cls: "columns-name", text: user.username }),
        Vx.el("td", {}, [roleSelect(user)]),
        Vx.el("td", {}, [removeButton(user)]),
      ]);
    }));
  }

  async function load() {
    const result = await Vx.call("list_users", [], NO_ANSWER);
    if (Vx.isRefusal(result)) return Vx.goToSignIn();
    render(Vx.isObject(result) && Array.isArray(result.users) ? result.users : []);
  }

  form.addEventListener("submit", async function (event) {
    event.preventDefault();
    const name = $("users-add-name").value.trim();
    const password = $("users-add-password").value;
    if (!name || !password) return say("Give the account a name and a password.");
    const button = $("users-add-button");
    Vx.setBusy(button, true);
    const result = await change("add_user", [name, password, $("users-add-role").value]);
    Vx.setBusy(button, false);
    if (succeeded(result)) {
      form.reset();
      say(name + " can sign in now.", true);
    } else {
      say(Vx.panels.textOf(result && result.message));
    }
  });

  // The view is offered to admins of the team server only.
  function offerTo(user) {
    $("nav-users").hidden = !(Vx.isServed() && Vx.isObject(user) && user.role === "admin");
  }

  Vx.users = { load: load, offerTo: offerTo };
})(window.Vx);
