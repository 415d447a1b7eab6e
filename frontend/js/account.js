// The account menu at the top right: who is signed in, a way to the settings and signing out.
// Signing out ends this window's sign-in in the program, which refuses the bridge's operations
// again until the next sign-in, and goes back to the sign-in page.
"use strict";

(function (Vx) {
  const $ = Vx.byId;
  const button = $("account-button");
  const menu = $("account-menu");

  function setOpen(open) {
    menu.hidden = !open;
    button.setAttribute("aria-expanded", open ? "true" : "false");
    if (open) $("account-settings-button").focus();
  }

  async function showUser() {
    const user = await Vx.call("get_signed_in_user", [], {});
    const name = Vx.isObject(user) && typeof user.username === "string" ? user.username : "";
    $("account-name").textContent = name;
    $("account-menu-name").textContent = name;
    $("account-initial").textContent = name ? Array.from(name)[0].toUpperCase() : "?";
    button.title = name ? "Signed in as " + name : "";
    Vx.users.offerTo(user);
  }

  async function signOut() {
    setOpen(false);
    await Vx.call("logout", [], true);
    Vx.goToSignIn();
  }

  button.addEventListener("click", function () {
    setOpen(menu.hidden);
  });
  $("account-settings-button").addEventListener("click", function () {
    setOpen(false);
    $("nav-settings").click();
  });
  $("sign-out-button").addEventListener("click", signOut);
  document.addEventListener("click", function (event) {
    if (!menu.hidden && !event.target.closest(".account")) setOpen(false);
  });
  document.addEventListener("keydown", function (event) {
    if (event.key === "Escape" && !menu.hidden) {
      setOpen(false);
      button.focus();
    }
  });

  Vx.account = { refresh: showUser };
  if (Vx.hasBridge()) showUser();
})(window.Vx);
