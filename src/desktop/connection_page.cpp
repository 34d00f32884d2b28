#include "desktop/connection_page.h"

namespace corvexa::desktop {

namespace {

// Russian is the page's first language; the choice is kept in the page's
// local storage under "radur-ostrel-lang".
constexpr std::string_view kPage = R"PAGE(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Агент Острел — Подключение</title>
<style>
  * { box-sizing: border-box; }
  body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
         background: #0f1117; color: #e4e4e7; font-family: system-ui, -apple-system, "Segoe UI", sans-serif; }
  .card { position: relative; width: 420px; max-width: 90vw; background: #1a1b23; border: 1px solid #2a2b35;
          border-radius: 16px; padding: 40px 36px 36px; }
  h1 { margin: 0 0 4px; font-size: 28px; font-weight: bold; }
  .tagline { margin: 0 0 28px; color: #a1a1aa; font-size: 14px; }
  label.field { display: block; font-size: 13px; margin-bottom: 6px; color: #a1a1aa; }
  input[type=text] { width: 100%; padding: 10px 12px; border-radius: 8px; border: 1px solid #2a2b35;
                     background: #0f1117; color: #e4e4e7; font-size: 14px; }
  .row { display: flex; gap: 10px; margin-top: 12px; }
  .row button { flex: 1; }
  button { padding: 10px 14px; border-radius: 8px; border: 1px solid #2a2b35; background: #23242e;
           color: #e4e4e7; font-size: 14px; cursor: pointer; }
  button:disabled { opacity: 0.5; cursor: default; }
  .accent { background: #6366f1; border-color: #6366f1; color: #fff; }
  .accent:hover:not(:disabled) { background: #4f46e5; }
  .full { width: 100%; margin-top: 12px; }
  .divider { display: flex; align-items: center; gap: 10px; margin: 22px 0 10px; color: #71717a; font-size: 13px; }
  .divider::before, .divider::after { content: ""; flex: 1; height: 1px; background: #2a2b35; }
  .remember { display: flex; align-items: center; gap: 8px; margin-top: 14px; font-size: 13px; }
  #btn-reset { border-style: dashed; background: transparent; margin-top: 22px; }
  #btn-reset:hover { border-color: #ef4444; color: #ef4444; }
  #lang { position: absolute; top: 14px; right: 14px; padding: 4px 8px; font-size: 12px; }
  #status { min-height: 20px; margin-top: 16px; font-size: 13px; }
  #status.error { color: #ef4444; }
  #status.success { color: #22c55e; }
  #status.info { color: #6366f1; }
</style>
</head>
<body>
<div class="card">
  <button id="lang" aria-label="Language">EN</button>
  <h1>Radur Ostrel</h1>
  <p class="tagline" data-key="tagline">Агентная операционная система</p>
  <label class="field" for="url-input" data-key="server_url">URL сервера</label>
  <input id="url-input" type="text" placeholder="http://127.0.0.1:4545" spellcheck="false">
  <div class="row">
    <button id="btn-test" data-key="test">Проверить соединение</button>
    <button id="btn-connect" class="accent" data-key="connect">Подключиться</button>
  </div>
  <div class="divider" data-key="or">или</div>
  <button id="btn-local" class="full" data-key="start_local">Запустить локальный сервер</button>
  <label class="remember"><input id="remember" type="checkbox" checked><span data-key="remember">Запомнить этот выбор</span></label>
  <button id="btn-reset" class="full" data-key="uninstall">Удалить Radur Ostrel</button>
  <div id="status"></div>
</div>
<script>
(function () {
  var TEXTS = {
    ru: {
      title: "Агент Острел — Подключение", tagline: "Агентная операционная система", server_url: "URL сервера",
      test: "Проверить соединение", connect: "Подключиться", or: "или", start_local: "Запустить локальный сервер",
      remember: "Запомнить этот выбор", uninstall: "Удалить Radur Ostrel",
      bridge_unavailable: "Связь с приложением недоступна. Перезапустите приложение.",
      enter_url: "Введите URL сервера.", testing: "Проверка соединения…", healthy: "Подключено! Сервер работает.",
      connecting: "Подключение…", starting: "Запуск локального сервера…",
      uninstall_confirm: "Удалить Radur Ostrel? Приложение будет удалено.", uninstalling: "Запуск программы удаления…"
    },
    en: {
      title: "Radur Ostrel — Connect", tagline: "Radur Operating System", server_url: "Server URL",
      test: "Test Connection", connect: "Connect", or: "or", start_local: "Start Local Server",
      remember: "Remember this choice", uninstall: "Uninstall Radur Ostrel",
      bridge_unavailable: "The application bridge is unavailable. Please restart the application.",
      enter_url: "Please enter a server URL.", testing: "Testing connection...", healthy: "Connected! Server is healthy.",
      connecting: "Connecting...", starting: "Starting local server...",
      uninstall_confirm: "Uninstall Radur Ostrel? This will remove the application.", uninstalling: "Launching uninstaller..."
    }
  };
  var KEY = "radur-ostrel-lang";
  var lang = "ru";
  try { var saved = localStorage.getItem(KEY); if (saved === "en" || saved === "ru") lang = saved; } catch (e) {}
  function t(key) { return TEXTS[lang][key]; }
  function applyLanguage(next) {
    lang = next;
    document.title = t("title");
    document.documentElement.lang = lang;
    document.getElementById("lang").textContent = lang === "ru" ? "EN" : "RU";
    var nodes = document.querySelectorAll("[data-key]");
    for (var i = 0; i < nodes.length; i++) nodes[i].textContent = t(nodes[i].getAttribute("data-key"));
    try { localStorage.setItem(KEY, lang); } catch (e) {}
  }
  function status(text, kind) {
    var el = document.getElementById("status");
    el.textContent = text;
    el.className = kind;
  }
  function setBusy(busy) {
    ["btn-test", "btn-connect", "btn-local", "url-input"].forEach(function (id) {
      document.getElementById(id).disabled = busy;
    });
  }
  function bridge() {
    return new Promise(function (resolve, reject) {
      var waited = 0;
      (function poll() {
        var b = window.__CORVEXA__;
        if (b && typeof b.invoke === "function") return resolve(b);
        if (waited >= 8000) return reject(new Error(t("bridge_unavailable")));
        waited += 50;
        setTimeout(poll, 50);
      })();
    });
  }
  function call(name, args) {
    return bridge().then(function (b) { return b.invoke(name, args || {}); });
  }
  function failure(error) { return String(error); }
  function url() { return document.getElementById("url-input").value.trim(); }
  function remember() { return document.getElementById("remember").checked; }

  document.getElementById("lang").addEventListener("click", function () {
    applyLanguage(lang === "ru" ? "en" : "ru");
  });
  document.getElementById("btn-test").addEventListener("click", function () {
    var u = url();
    if (!u) return status(t("enter_url"), "error");
    status(t("testing"), "info");
    setBusy(true);
    call("test_connection", { url: u }).then(function () {
      status(t("healthy"), "success"); setBusy(false);
    }, function (e) { status(failure(e), "error"); setBusy(false); });
  });
  document.getElementById("btn-connect").addEventListener("click", function () {
    var u = url();
    if (!u) return status(t("enter_url"), "error");
    status(t("connecting"), "info");
    setBusy(true);
    call("connect_remote", { url: u, remember: remember() }).catch(function (e) {
      status(failure(e), "error"); setBusy(false);
    });
  });
  document.getElementById("btn-local").addEventListener("click", function () {
    status(t("starting"), "info");
    setBusy(true);
    call("start_local", { remember: remember() }).catch(function (e) {
      status(failure(e), "error"); setBusy(false);
    });
  });
  document.getElementById("btn-reset").addEventListener("click", function () {
    if (!window.confirm(t("uninstall_confirm"))) return;
    var button = document.getElementById("btn-reset");
    button.disabled = true;
    status(t("uninstalling"), "info");
    call("uninstall_app", {}).catch(function (e) { status(failure(e), "error"); button.disabled = false; });
  });
  applyLanguage(lang);
})();
</script>
</body>
</html>
)PAGE";

}  // namespace

std::string_view connection_html() { return kPage; }

}  // namespace corvexa::desktop
