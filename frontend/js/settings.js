// The settings view: reads the settings with `get_settings` and saves them with
// `save_settings`. The API key arrives masked and is never put back into a field; an empty
// field is sent as empty text, which the program takes as "keep the current value".
"use strict";

(function (Vx) {
  const form = Vx.byId("settings-form");
  const message = Vx.byId("settings-message");
  const saveButton = Vx.byId("settings-save-button");
  const keyState = Vx.byId("settings-api-key-state");
  const field = {
    api_key: Vx.byId("settings-api-key"),
    duplicate_threshold: Vx.byId("settings-duplicate-threshold"),
    min_feedback_length: Vx.byId("settings-min-feedback-length"),
    batch_size: Vx.byId("settings-batch-size"),
    max_parallel_requests: Vx.byId("settings-max-parallel-requests"),
    requests_per_minute: Vx.byId("settings-requests-per-minute"),
    batch_job_min_file_mb: Vx.byId("settings-batch-job-min-file-mb"),
    ignored_phrases: Vx.byId("settings-ignored-phrases"),
    language_whitelist: Vx.byId("settings-language-whitelist"),
    analysis_engine: Vx.byId("settings-analysis-engine"),
    analysis_mode: Vx.byId("settings-analysis-mode"),
    openai_base_url: Vx.byId("settings-openai-base-url"),
    openai_model: Vx.byId("settings-openai-model"),
    openai_api_key: Vx.byId("settings-openai-api-key"),
    username: Vx.byId("settings-username"),
    current_password: Vx.byId("settings-current-password"),
    password: Vx.byId("settings-password"),
    password_confirm: Vx.byId("settings-password-confirm"),
  };
  const SHOWN = ["duplicate_threshold", "min_feedback_length", "batch_size", "ignored_phrases", "language_whitelist",
    "analysis_engine", "openai_base_url", "openai_model", "username", "max_parallel_requests", "requests_per_minute",
    "batch_job_min_file_mb", "analysis_mode"];
  const openaiKeyState = Vx.byId("settings-openai-key-state");

  // The server's fields matter only for the engine that uses them.
  function showEngineFields() {
    Vx.byId("settings-openai").hidden = field.analysis_engine.value !== "openai";
  }
  field.analysis_engine.addEventListener("change", showEngineFields);

  const SHORTEST_PASSWORD = 10;

  let onSaved = function () {};
  // The account's name as loaded: a new one needs the current password, as a new password does.
  let loadedUsername = '';

  function say(text, ok) {
    message.textContent = text;
    message.classList.toggle("is-ok", Boolean(ok));
  }

  function markInvalid(input, invalid) {
    if (invalid) input.setAttribute("aria-invalid", "true");
    else input.removeAttribute("aria-invalid");
  }

  // "from the settings file" / "from the environment": where the key in use comes from.
  function originText(origin, overrides, variable) {
    if (origin === "environment") return ", from the environment (" + variable + ")";
    if (origin === "settings file") {
      return ", from the settings file" + (overrides ? " (it replaces the " + variable + " set in the environment)" : "");
    }
    return "";
  }

  function showKeyState(settings) {
    const masked = settings.api_key;
    const set = typeof masked === "string" && masked !== "";
    keyState.textContent = set
      ? "A key is set, ending in " + masked.replace(/^•+/, "") +
        originText(settings.api_key_origin, settings.api_key_overrides_environment === true, "GEMINI_API_KEY") + "."
      : "No key is set. Paste your Gemini API key below to analyse with Gemini; without one the built-in engine analyses the texts.";
    keyState.classList.toggle("key-state-missing", !set);
    keyState.dataset.keySet = set ? "true" : "false";
  }

  async function load() {
    say("");
    const settings = await Vx.call("get_settings", [], null);
    if (!Vx.isObject(settings)) {
      say("The settings could not be read.");
      return null;
    }
    showKeyState(settings);
    field.api_key.value = "";
    field.openai_api_key.value = "";
    const openaiKey = Vx.panels.textOf(settings.openai_api_key);
    openaiKeyState.textContent = openaiKey
      ? "A key is set, ending in " + openaiKey.replace(/^•+/, "") +
        originText(settings.openai_api_key_origin, false, "OPENAI_API_KEY") + ". Leave this empty to keep it."
      : "No key is set; most local servers need none.";
    field.current_password.value = "";
    field.password.value = "";
    field.password_confirm.value = "";
    for (const key of SHOWN) {
      field[key].value = Object.prototype.hasOwnProperty.call(settings, key) ? Vx.panels.textOf(settings[key]) : "";
      markInvalid(field[key], false);
    }
    loadedUsername = field.username.value.trim();
    if (!field.analysis_engine.value) field.analysis_engine.value = "auto";
    if (!field.analysis_mode.value) field.analysis_mode.value = "batches";
    showEngineFields();
    return settings;
  }

  const RULES = [
    ["duplicate_threshold", function (v) { return /^\d+(\.\d+)?$/.test(v) && Number(v) <= 100; },
      "The duplicate threshold must be a number from 0 to 100."],
    ["min_feedback_length", function (v) { return /^\d+$/.test(v); },
      "The shortest feedback must be a whole number of characters."],
    ["batch_size", function (v) { return /^\d+$/.test(v) && Number(v) >= 1; },
      "The batch size must be a whole number, 1 or more."],
    ["max_parallel_requests", function (v) { return /^\d+$/.test(v) && Number(v) >= 1; },
      "The requests at once must be a whole number, 1 or more."],
    ["requests_per_minute", function (v) { return /^\d+$/.test(v) && Number(v) >= 1; },
      "The requests per minute must be a whole number, 1 or more."],
    ["batch_job_min_file_mb", function (v) { return /^\d+(\.\d+)?$/.test(v); },
      "The batch job size must be a number of megabytes, 0 or more."],
    ["openai_base_url", function (v) { return /^https?:\/\/\S+$/i.test(v); },
      "The server address must begin with http:// or https://."],
  ];

  // Returns the first problem with what was typed, or "" when the form can be sent.
  function renamed() {
      const name = field.username.value.trim();
      return name !== '' && name !== loadedUsername;
  }

  function problem() {
    for (const input of Object.values(field)) markInvalid(input, false);
    for (const [key, valid, text] of RULES) {
      const value = field[key].value.trim();
      if (value && !valid(value)) {
        markInvalid(field[key], true);
        return [field[key], text];
      }
    }
    const password = field.password.value;
    if (renamed() && !password && !field.current_password.value) {
        markInvalid(field.current_password, true);
        return [field.current_password, 'Enter your current password to change the user name.'];
    }
    if (password) {
      if (!field.username.value.trim()) {
        markInvalid(field.username, true);
        return [field.username, "Enter the user name that goes with the new password."];
      }
      // Passwords are kept trimmed while a sign-in compares them as typed.
      if (password !== password.trim()) {
        markInvalid(field.password, true);
        return [field.password, "A password cannot begin or end with a blank."];
      }
      if (Array.from(password).length < SHORTEST_PASSWORD) {
        markInvalid(field.password, true);
        return [field.password, "A new password needs at least " + SHORTEST_PASSWORD + " characters."];
      }
      if (!field.current_password.value) {
        markInvalid(field.current_password, true);
        return [field.current_password, "Enter your current password to change it."];
      }
    }
    if (password !== field.password_confirm.value) {
      markInvalid(field.password_confirm, true);
      return [field.password_confirm, "The two new passwords are not the same."];
    }
    return null;
  }

  async function save(event) {
    event.preventDefault();
    const found = problem();
    if (found) {
      say(found[1]);
      found[0].focus();
      return;
    }
    const settings = {};
    for (const key of ["api_key", "openai_api_key"].concat(SHOWN)) settings[key] = field[key].value.trim();
    settings.password = field.password.value;
    if (settings.password || renamed()) settings.current_password = field.current_password.value;
    say("Saving…", true);
    Vx.setBusy(saveButton, true);
    const result = await Vx.call("save_settings", [settings], { status: "error", message: "The program did not answer." });
    Vx.setBusy(saveButton, false);
    if (Vx.isRefusal(result)) return Vx.goToSignIn();
    if (!Vx.isObject(result) || result.status !== "success") {
      // The program writes the analysis settings before it changes the account, so a failed
      // account change leaves the other settings saved.
      const text = Vx.panels.textOf(result && result.message);
      say(text === "Could not update login credentials."
        ? "The user name and password were not changed; the other settings were saved."
        : "Not everything was saved: " + text);
      return;
    }
    const after = await load();
    say("Settings saved.", true);
    onSaved(after);
  }

  form.addEventListener("submit", save);

  Vx.settings = {
    load: load,
    onSaved: function (callback) { onSaved = callback; },
  };
})(window.Vx);
