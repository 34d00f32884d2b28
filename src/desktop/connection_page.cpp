#include "desktop/connection_page.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "desktop/web_policy.h"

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
      uninstall_confirm: "Удалить Radur Ostrel? Приложение будет удалено.", uninstalling: "Запуск программы удаления…",
      reason_port_in_use: "Не удалось запустить локальный сервер: порт {1} уже занят другой программой.",
      reason_home_locked: "Не удалось запустить локальный сервер: домашний каталог уже занят другим демоном Radur Ostrel.",
      reason_home_owned: "Этот домашний каталог уже обслуживает работающий демон по адресу {1}. Подключитесь к нему.",
      reason_home_unwritable: "Не удалось запустить локальный сервер: домашний каталог недоступен для записи.",
      reason_start_failed: "Не удалось запустить локальный сервер. Подробности — в журнале приложения.",
      reason_unreachable: "Не удаётся связаться с сервером. Проверьте адрес и что сервер запущен.",
      reason_bad_status: "Сервер ответил с ошибкой (код {1}).",
      reason_bad_scheme: "Адрес сервера должен начинаться с http:// или https://.",
      reason_plaintext_remote: "Для сервера на другом компьютере нужен https://, а не http://.",
      reason_userinfo: "Адрес сервера не может содержать имя пользователя или пароль.",
      reason_invalid_response: "Сервер ответил не так, как сервер Radur Ostrel.",
      reason_unknown: "Операция не удалась. Подробности — в журнале приложения."
    },
    en: {
      title: "Radur Ostrel — Connect", tagline: "Radur Operating System", server_url: "Server URL",
      test: "Test Connection", connect: "Connect", or: "or", start_local: "Start Local Server",
      remember: "Remember this choice", uninstall: "Uninstall Radur Ostrel",
      bridge_unavailable: "The application bridge is unavailable. Please restart the application.",
      enter_url: "Please enter a server URL.", testing: "Testing connection...", healthy: "Connected! Server is healthy.",
      connecting: "Connecting...", starting: "Starting local server...",
      uninstall_confirm: "Uninstall Radur Ostrel? This will remove the application.", uninstalling: "Launching uninstaller...",
      reason_port_in_use: "The local server could not start: port {1} is taken by another program.",
      reason_home_locked: "The local server could not start: another Radur Ostrel daemon holds this home directory.",
      reason_home_owned: "A running daemon at {1} already serves this home directory. Connect to it instead.",
      reason_home_unwritable: "The local server could not start: the home directory cannot be written.",
      reason_start_failed: "The local server could not start. The application log has the details.",
      reason_unreachable: "The server cannot be reached. Check the address and that the server runs.",
      reason_bad_status: "The server answered with an error (status {1}).",
      reason_bad_scheme: "The server address must start with http:// or https://.",
      reason_plaintext_remote: "A server on another computer needs https://, not http://.",
      reason_userinfo: "The server address cannot hold a user name or password.",
      reason_invalid_response: "The server did not answer as a Radur Ostrel server does.",
      reason_unknown: "The operation failed. The application log has the details."
    }
  };
  // The failures the program's commands report, by their texts, and the
  // reason each is shown as; the first group of a pattern fills "{1}".
  var REASONS = [
    [/port (\d+) is already in use/, "port_in_use"],
    [/Another Radur Ostrel daemon is already running/, "home_locked"],
    [/already owned by a running Radur Ostrel daemon at (\S+?)\.(?:\s|$)/, "home_owned"],
    [/cannot create the home directory/, "home_unwritable"],
    [/^(?:Connection failed|Cannot reach server): /, "unreachable"],
    [/^Server returned (?:status )?(\d+)/, "bad_status"],
    [/^Server URL must start with http/, "bad_scheme"],
    [/^Refusing to load plaintext http:\/\/ from non-loopback host/, "plaintext_remote"],
    [/^Refusing URL with userinfo/, "userinfo"],
    [/^Invalid response: /, "invalid_response"],
    [/^Failed to start server: /, "start_failed"]
  ];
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
    if (shownError !== null) status(reasonOf(shownError), "error");
  }
  function status(text, kind) {
    if (kind !== "error") shownError = null;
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
  // The error on show, so that a change of language says it again.
  var shownError = null;
  function reasonOf(text) {
    for (var i = 0; i < REASONS.length; i++) {
      var match = REASONS[i][0].exec(text);
      if (match) return t("reason_" + REASONS[i][1]).replace("{1}", match[1] || "");
    }
    return t("reason_unknown");
  }
  function showError(error) {
    shownError = error && error.message !== undefined ? String(error.message) : String(error);
    status(reasonOf(shownError), "error");
  }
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
    }, function (e) { showError(e); setBusy(false); });
  });
  document.getElementById("btn-connect").addEventListener("click", function () {
    var u = url();
    if (!u) return status(t("enter_url"), "error");
    status(t("connecting"), "info");
    setBusy(true);
    call("connect_remote", { url: u, remember: remember() }).catch(function (e) {
      showError(e); setBusy(false);
    });
  });
  document.getElementById("btn-local").addEventListener("click", function () {
    status(t("starting"), "info");
    setBusy(true);
    call("start_local", { remember: remember() }).catch(function (e) {
      showError(e); setBusy(false);
    });
  });
  document.getElementById("btn-reset").addEventListener("click", function () {
    if (!window.confirm(t("uninstall_confirm"))) return;
    var button = document.getElementById("btn-reset");
    button.disabled = true;
    status(t("uninstalling"), "info");
    call("uninstall_app", {}).catch(function (e) { showError(e); button.disabled = false; });
  });
  applyLanguage(lang);
  // The failure that brought the page up, such as the local server's start.
  try {
    var brought = new URLSearchParams(window.location.search).get("error");
    if (brought) showError(brought);
  } catch (e) {}
})();
</script>
</body>
</html>
)PAGE";

}  // namespace

std::string_view connection_html() { return kPage; }

std::string connection_page_url_for(std::string_view error) {
  return std::string(kConnectPageUrl) + "?" + std::string(kConnectErrorParam) + "=" +
         std::string(boost::urls::encode(error, boost::urls::unreserved_chars));
}

}  // namespace corvexa::desktop
