/*
 * Joins three literals into the sign-in document and derives the policy source that admits its
 * inline script. In the browser the script asks dashboard-check which ways to offer, then runs
 * one: a password post, sent again with a TOTP code when asked, a passkey ceremony of two posts,
 * or a plain link to a provider. Password and passkey answers both end in signedIn, which stores
 * the token and reloads. The handlers share the variables language, providers and totpAsked.
 * kScript feeds both the page and the digest, which keeps the two in step.
 */
#include "api/auth/sign_in_page.h"

#include <string>

#include "core/base64.h"
#include "core/digest.h"

namespace corvexa::api {

namespace {

// Everything before the script: the style sheet, the mark and the card. The
// texts are Russian, the default language; the script replaces them when
// English was chosen earlier.
constexpr std::string_view kHead = R"HTML(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="robots" content="noindex">
<title>Агент Острел — Вход</title>
<style>
*{box-sizing:border-box}
html,body{margin:0;height:100%}
body{display:flex;align-items:center;justify-content:center;padding:16px;background:#0f172a;color:#e2e8f0;font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}
.card{position:relative;width:100%;max-width:380px;padding:32px 28px 24px;background:#1e293b;border:1px solid #334155;border-radius:14px;box-shadow:0 12px 40px rgba(0,0,0,.35)}
.brand{display:flex;flex-direction:column;align-items:center;gap:10px;margin-bottom:20px}
h1{margin:0;font-size:20px;font-weight:600}
#lang{position:absolute;top:12px;right:12px;padding:4px 8px;font-size:12px;font-weight:600;letter-spacing:.04em}
button,.sso-link{font:inherit;cursor:pointer;border-radius:8px;border:1px solid #475569;background:#334155;color:#e2e8f0}
button:hover,.sso-link:hover{background:#3f4d63}
button:disabled{opacity:.6;cursor:default}
button:focus-visible,.sso-link:focus-visible,input:focus-visible{outline:2px solid #38bdf8;outline-offset:2px}
[hidden]{display:none!important}
[role=tablist]{display:flex;gap:4px;margin-bottom:16px;padding:4px;background:#0f172a;border-radius:10px}
[role=tab]{flex:1;padding:6px 8px;border:0;background:transparent;color:#94a3b8}
[role=tab][aria-selected=true]{background:#334155;color:#f8fafc}
#sso{display:flex;flex-direction:column;gap:8px;margin-bottom:8px}
.sso-link{display:block;padding:10px 12px;text-align:center;text-decoration:none}
form{display:flex;flex-direction:column;gap:12px}
label{display:flex;flex-direction:column;gap:4px;font-size:13px;color:#cbd5e1}
input{font:inherit;padding:9px 10px;border-radius:8px;border:1px solid #475569;background:#0f172a;color:#f8fafc}
#btn{padding:10px;border:0;background:#0284c7;color:#f8fafc;font-weight:600}
#btn:hover{background:#0369a1}
#passkey{padding:9px}
#err{min-height:1.45em;margin:0;font-size:13px;color:#fca5a5}
#foot{margin:20px 0 0;font-size:12px;color:#94a3b8;text-align:center}
code{font-family:ui-monospace,SFMono-Regular,Menlo,monospace;color:#cbd5e1}
</style>
</head>
<body>
<main class="card">
<button type="button" id="lang">EN</button>
<div class="brand">
<svg width="56" height="56" viewBox="0 0 64 64" aria-hidden="true"><rect width="64" height="64" rx="14" fill="#0284c7"/><path d="M32 12 50 44H14Z" fill="none" stroke="#f8fafc" stroke-width="5" stroke-linejoin="round"/><circle cx="32" cy="36" r="5" fill="#f8fafc"/></svg>
<h1 id="title">Агент Острел</h1>
</div>
<div id="tabs" role="tablist" hidden>
<button type="button" role="tab" id="tab-sso" aria-controls="sso" aria-selected="true">Ostrel</button>
<button type="button" role="tab" id="tab-password" aria-controls="f" aria-selected="false">Пароль</button>
</div>
<div id="sso" hidden></div>
<form id="f">
<label id="lu" for="u"><span>Имя пользователя</span><input id="u" name="username" autocomplete="username" required autofocus></label>
<label id="lp" for="p"><span>Пароль</span><input id="p" name="password" type="password" autocomplete="current-password" required></label>
<div id="totp-row" hidden><label id="lt" for="t"><span>Код TOTP</span><input id="t" name="totp_code" inputmode="numeric" pattern="[0-9]{6}" maxlength="6" autocomplete="one-time-code"></label></div>
<button type="submit" id="btn">Войти</button>
<button type="button" id="passkey" hidden>Войти с ключом доступа</button>
<p id="err" aria-live="polite"></p>
</form>
<p id="foot"><span id="foot-a">Требуется вход — настраивается в </span><code>config.toml</code><span id="foot-b">.</span></p>
</main>
<script>)HTML";

// The page's behaviour. The policy admits this script by its digest, so it
// binds its handlers here rather than in attributes.
constexpr std::string_view kScript = R"JS(
(function () {
  "use strict";
  var LANG_KEY = "radur-ostrel-lang";
  var TOKEN_KEY = "corvexa-api-key";
  var TEXTS = {
    ru: {
      window: "Агент Острел — Вход",
      title: "Агент Острел",
      user: "Имя пользователя",
      password: "Пароль",
      totp: "Код TOTP",
      submit: "Войти",
      footA: "Требуется вход — настраивается в ",
      footB: ".",
      passwordTab: "Пароль",
      totpPrompt: "Введите 6-значный код TOTP.",
      failed: "Не удалось войти.",
      network: "Ошибка сети.",
      provider: "Войти через ",
      passkey: "Войти с ключом доступа",
      passkeyFailed: "Не удалось войти с ключом доступа.",
      passkeyCancelled: "Вход с ключом доступа отменён."
    },
    en: {
      window: "Radur Ostrel — Sign in",
      title: "Radur Ostrel",
      user: "Username",
      password: "Password",
      totp: "TOTP code",
      submit: "Sign in",
      footA: "Auth required — configured in ",
      footB: ".",
      passwordTab: "Password",
      totpPrompt: "Enter your 6-digit TOTP code.",
      failed: "Sign in failed.",
      network: "Network error.",
      provider: "Sign in with ",
      passkey: "Sign in with passkey",
      passkeyFailed: "Passkey sign-in failed.",
      passkeyCancelled: "Passkey sign-in was cancelled."
    }
  };
  var el = function (id) { return document.getElementById(id); };
  var form = el("f"), button = el("btn"), passkeyButton = el("passkey"), error = el("err");
  var tabs = el("tabs"), ssoBox = el("sso"), totpRow = el("totp-row"), totpInput = el("t");
  var language = "ru";
  var providers = [];
  var totpAsked = false;

  function stored(key) {
    try { return window.localStorage.getItem(key); } catch (e) { return null; }
  }
  function store(key, value) {
    try { window.localStorage.setItem(key, value); } catch (e) {}
  }
  function text() { return TEXTS[language]; }
  function setText(id, value) { el(id).firstChild.textContent = value; }

  function drawProviders() {
    ssoBox.textContent = "";
    providers.forEach(function (provider) {
      if (!provider || typeof provider.id !== "string" || provider.id === "") return;
      var name = typeof provider.display_name === "string" && provider.display_name !== "" ? provider.display_name : provider.id;
      var link = document.createElement("a");
      link.className = "sso-link";
      link.href = "/api/auth/login/" + encodeURIComponent(provider.id);
      link.textContent = text().provider + name;
      ssoBox.appendChild(link);
    });
  }

  function applyLanguage(next) {
    language = next;
    var t = text();
    document.documentElement.lang = next;
    document.title = t.window;
    el("title").textContent = t.title;
    setText("lu", t.user);
    setText("lp", t.password);
    setText("lt", t.totp);
    button.textContent = t.submit;
    passkeyButton.textContent = t.passkey;
    el("tab-password").textContent = t.passwordTab;
    el("foot-a").textContent = t.footA;
    el("foot-b").textContent = t.footB;
    el("lang").textContent = next === "ru" ? "EN" : "RU";
    drawProviders();
    store(LANG_KEY, next);
  }

  function showPane(sso) {
    el("tab-sso").setAttribute("aria-selected", sso ? "true" : "false");
    el("tab-password").setAttribute("aria-selected", sso ? "false" : "true");
    ssoBox.hidden = !sso;
    form.hidden = sso;
  }

  // The dashboard's own pages reload to "/"; a deeper address reloads as it
  // is, with its query and fragment. Replacing the location with itself
  // when it has a fragment only scrolls, so that case reloads instead.
  function reloadSignedIn() {
    var path = window.location.pathname;
    if (path === "/" || path === "/dashboard" || path === "/dashboard/") {
      window.location.replace("/");
    } else if (window.location.hash) {
      window.location.reload();
    } else {
      window.location.replace(path + window.location.search);
    }
  }

  // A sign-in answer: the session token is handed to the dashboard, which
  // reads it from storage once the next load brings it up. A copy of an
  // older token left in this tab's session storage would be read first.
  function signedIn(answer) {
    if (!answer || answer.ok !== true || typeof answer.token !== "string" || answer.token === "") return false;
    store(TOKEN_KEY, answer.token);
    try { window.sessionStorage.removeItem(TOKEN_KEY); } catch (e) {}
    reloadSignedIn();
    return true;
  }

  function askForTotp() {
    totpAsked = true;
    totpRow.hidden = false;
    tabs.hidden = true;
    ssoBox.hidden = true;
    form.hidden = false;
    passkeyButton.hidden = true;
    totpInput.focus();
    error.textContent = text().totpPrompt;
  }

  form.addEventListener("submit", async function (event) {
    event.preventDefault();
    error.textContent = "";
    button.disabled = true;
    try {
      var body = { username: el("u").value.trim(), password: el("p").value };
      if (totpAsked) body.totp_code = totpInput.value.trim();
      var response = await fetch("/api/auth/dashboard-login", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        credentials: "same-origin",
        body: JSON.stringify(body)
      });
      var answer = await response.json();
      if (signedIn(answer)) return;
      if (answer && answer.requires_totp === true) {
        askForTotp();
      } else {
        error.textContent = answer && typeof answer.error === "string" && answer.error !== "" ? answer.error : text().failed;
      }
    } catch (e) {
      error.textContent = text().network;
    } finally {
      button.disabled = false;
    }
  });

  // Passkeys: the daemon speaks the JSON form of the WebAuthn options and
  // credentials, binary fields as base64url; the browser wants bytes.
  function bytesOf(value) {
    if (typeof value !== "string") return value;
    var base64 = value.replace(/-/g, "+").replace(/_/g, "/");
    var binary = atob(base64 + "===".slice((base64.length + 3) % 4));
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }
  function textOf(buffer) {
    var bytes = ArrayBuffer.isView(buffer) ? new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength) : new Uint8Array(buffer);
    var binary = "";
    for (var i = 0; i < bytes.length; i += 1) binary += String.fromCharCode(bytes[i]);
    return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }
  async function postJson(path, body) {
    var response = await fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      credentials: "same-origin",
      body: JSON.stringify(body)
    });
    return response.json();
  }
  function refusal(answer) {
    return answer && typeof answer.message === "string" && answer.message !== "" ? answer.message : text().passkeyFailed;
  }

  passkeyButton.addEventListener("click", async function () {
    error.textContent = "";
    button.disabled = true;
    passkeyButton.disabled = true;
    try {
      var begin = await postJson("/api/auth/passkey/authentication-options", {});
      var publicKey = begin && begin.options && begin.options.publicKey;
      if (!publicKey || typeof publicKey !== "object") {
        error.textContent = refusal(begin);
        return;
      }
      var request = Object.assign({}, publicKey, {
        challenge: bytesOf(publicKey.challenge),
        allowCredentials: (Array.isArray(publicKey.allowCredentials) ? publicKey.allowCredentials : []).map(function (item) {
          return Object.assign({}, item, { id: bytesOf(item.id) });
        })
      });
      var credential = await navigator.credentials.get({ publicKey: request });
      if (!credential) {
        error.textContent = text().passkeyFailed;
        return;
      }
      var response = credential.response;
      var encoded = {
        clientDataJSON: textOf(response.clientDataJSON),
        authenticatorData: textOf(response.authenticatorData),
        signature: textOf(response.signature)
      };
      if (response.userHandle) encoded.userHandle = textOf(response.userHandle);
      var answer = await postJson("/api/auth/passkey/authentication-verify", {
        ceremony_id: begin.ceremony_id,
        credential: {
          id: credential.id,
          rawId: textOf(credential.rawId),
          type: credential.type,
          response: encoded,
          clientExtensionResults: credential.getClientExtensionResults ? credential.getClientExtensionResults() : {}
        }
      });
      if (!signedIn(answer)) error.textContent = refusal(answer);
    } catch (e) {
      var name = e && e.name;
      error.textContent = name === "NotAllowedError" ? text().passkeyCancelled : name === "TypeError" ? text().network : text().passkeyFailed;
    } finally {
      button.disabled = false;
      passkeyButton.disabled = false;
    }
  });

  el("lang").addEventListener("click", function () { applyLanguage(language === "ru" ? "en" : "ru"); });
  el("tab-sso").addEventListener("click", function () { showPane(true); });
  el("tab-password").addEventListener("click", function () { showPane(false); });

  var chosen = stored(LANG_KEY);
  applyLanguage(chosen === "en" || chosen === "ru" ? chosen : "ru");

  fetch("/api/auth/dashboard-check", { credentials: "same-origin" })
    .then(function (response) { return response.json(); })
    .then(function (check) {
      if (!check || totpAsked) return;
      if (check.passkey_login === true && typeof window.PublicKeyCredential === "function" && navigator.credentials) {
        passkeyButton.hidden = false;
      }
      if (Array.isArray(check.sso_providers) && check.sso_providers.length > 0) {
        providers = check.sso_providers;
        drawProviders();
        tabs.hidden = false;
        showPane(true);
      }
    })
    .catch(function () {});
})();
)JS";

// Starts with the closing tag on purpose. A browser hashes exactly the characters between the
// opening and closing script tags, and kHead stops right after the opening one, so the hashed text
// is kScript alone, including the line break it begins and ends with. A single newline put before
// the closing tag here, or after the opening tag in kHead, would change that text but not the
// digest, and the policy would then block the script. For the same reason kScript must not contain
// a closing script tag, even in a string or comment: the HTML parser would end the element there.
constexpr std::string_view kTail = "</script>\n</body>\n</html>\n";

}  // namespace

// The first password post carries no code. An answer with requires_totp reveals the code field and
// sets totpAsked, which stays set, so later posts send name, password and code together. A
// dashboard-check reply that arrives after that is dropped, or it would bring the tabs and the
// passkey button back. For passkeys, bytesOf restores the padding that base64url leaves out: a
// 32-byte challenge comes as 43 characters, (43 + 3) % 4 is 2, and the slice from 2 adds one "="
// to reach 44. textOf strips the padding again on the way back.
std::string_view sign_in_page() {
  // The order matters: the script runs as soon as the parser reaches it and looks its elements up
  // at once, so the card must come before it. Lookups have no null check; an id renamed in kHead
  // but not in kScript makes the script throw, and the handlers not yet bound stay unbound.
  // setText writes to the first child node of a label, so each label's span must follow its
  // opening tag directly. With a line break between them, the new text would land in that
  // whitespace node and the old caption would stay beside it.
  static const std::string page = std::string(kHead) + std::string(kScript) + std::string(kTail);
  // The view points into the static string, so it outlives the call; a plain local would leave it
  // dangling. Each caller gets the same bytes, so nothing that depends on a request belongs in the
  // page. The browser fills in the rest: the language comes from local storage, the providers and
  // the passkey offer from the dashboard-check reply. If that request fails, the error is
  // swallowed and the password form, visible from the start, remains the way in.
  return page;
}

// Computed from kScript rather than written down, so an edit to the script needs no second change
// here. The digest covers that one script and nothing else: a second inline script in kHead would
// need a source of its own, and an event handler written as an attribute is not admitted by a
// plain hash source. Data that varies must not be spliced into the script either, because page and
// digest are each built once. That is why provider names arrive by fetch, and they are put in
// through textContent, which keeps them text and not markup.
std::string_view sign_in_page_script_source() {
  // A content security policy wants the algorithm name, a dash and the base64 of the raw digest,
  // all inside single quotes that belong to the source itself; without them it would be read as a
  // host name. The digest must therefore be the 32 raw bytes and not their hex form. In padded
  // base64 those 32 bytes take 44 characters, so with the 8 characters in front and the closing
  // quote the whole source is 53 long. The hash is taken over the UTF-8 bytes, Russian texts
  // included, which matches the charset the page declares.
  static const std::string source = "'sha256-" + core::base64_encode(core::sha256_raw(kScript)) + "'";
  // Like the page, a view into a static that is initialised once, even when several threads make
  // the first call together; later calls hash nothing.
  return source;
}

}  // namespace corvexa::api
