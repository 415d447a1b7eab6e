// The sign-in page: signs in with `login`, or, on a new installation without any account,
// creates the first account with `create_first_account`. Both answer with the dashboard's
// address on success, to which the page navigates.
"use strict";

(function (Vx) {
  const form = Vx.byId("signin-form");
  const heading = Vx.byId("signin-heading");
  const intro = Vx.byId("signin-intro");
  const username = Vx.byId("username");
  const password = Vx.byId("password");
  const confirmField = Vx.byId("password-confirm-field");
  const confirm = Vx.byId("password-confirm");
  const message = Vx.byId("signin-message");
  const loginButton = Vx.byId("login-button");
  const createButton = Vx.byId("create-account-button");

  let busy = false;

  function say(text) {
    message.textContent = text;
  }

  function setMode(mode) {
    form.dataset.mode = mode;
    const creating = mode === "create";
    heading.textContent = creating ? "Create your account" : "Sign in";
    intro.hidden = !creating;
    confirmField.hidden = !creating;
    confirm.required = creating;
    password.autocomplete = creating ? "new-password" : "current-password";
    loginButton.hidden = creating;
    createButton.hidden = !creating;
  }

  function setBusy(value) {
    busy = value;
    for (const input of [username, password, confirm]) input.disabled = value;
    Vx.setBusy(loginButton, value);
    Vx.setBusy(createButton, value);
  }

  function goTo(address) {
    window.location.href = address;
  }

  async function signIn() {
    const name = username.value;
    if (!name.trim() || !password.value) {
      say("Enter your user name and password.");
      (name.trim() ? password : username).focus();
      return;
    }
    setBusy(true);
    const address = await Vx.call("login", [name, password.value], false);
    if (typeof address === "string" && address) {
      goTo(address);
      return;
    }
    setBusy(false);
    password.value = "";
    // After repeated failures the program pauses sign-ins for this name; say how long.
    const wait = Number(await Vx.call("get_sign_in_wait", [name], 0));
    if (Number.isFinite(wait) && wait > 0) {
      say("Too many failed attempts for " + name + ". Try again in " + describeWait(wait) + ".");
    } else {
      say("The user name or password is not right. Try again.");
    }
    password.focus();
  }

  function describeWait(seconds) {
    if (seconds < 60) return seconds + (seconds === 1 ? " second" : " seconds");
    const minutes = Math.ceil(seconds / 60);
    return minutes + (minutes === 1 ? " minute" : " minutes");
  }

  const SHORTEST_PASSWORD = 10;

  // The program keeps account passwords trimmed but checks a sign-in against the password as
  // typed, so a password with blanks at either end could never be used again.
  function passwordProblem(value, again) {
    if (!value) return "Choose a password.";
    if (Array.from(value).length < SHORTEST_PASSWORD) return "Choose a password of at least " + SHORTEST_PASSWORD + " characters.";
    if (value !== value.trim()) return "A password cannot begin or end with a blank.";
    if (value !== again) return "The two passwords are not the same.";
    return "";
  }

  async function createAccount() {
    const name = username.value.trim();
    if (!name) {
      say("Choose a user name.");
      username.focus();
      return;
    }
    const problem = passwordProblem(password.value, confirm.value);
    if (problem) {
      say(problem);
      password.focus();
      return;
    }
    setBusy(true);
    const address = await Vx.call("create_first_account", [name, password.value], false);
    if (typeof address === "string" && address) {
      goTo(address);
      return;
    }
    setBusy(false);
    const stillNew = await Vx.call("needs_first_account", [], false);
    if (stillNew !== true) {
      setMode("signin");
      password.value = "";
      say("An account already exists on this computer. Sign in with it.");
      username.focus();
      return;
    }
    say("The account could not be created. Try again.");
  }

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    if (busy) return;
    say("");
    if (form.dataset.mode === "create") createAccount();
    else if (form.dataset.mode === "signin") signIn();
  });

  async function start() {
    if (!Vx.hasBridge()) {
      setMode("signin");
      setBusy(true);
      say("This page works only inside the Vextora window.");
      return;
    }
    const needsAccount = await Vx.call("needs_first_account", [], false);
    setMode(needsAccount === true ? "create" : "signin");
    username.focus();
  }

  start();
})(window.Vx);
