/*
 * Serves the phone remote page and turns its three POST routes into calls on the remote-control
 * state. handle() picks the route; a POST body first passes body_as, which checks the content type
 * and parses the record, and only a parsed one reaches login, state_for_token or press_key. The
 * page is joined once from constant pieces by built(), together with a Content-Security-Policy
 * holding hashes of the style and the script. That script is the client of the other routes: it
 * trades a code for a token, polls the state with it and sends key presses, and a 401 takes it
 * back to the login form.
 */
#include "server/fern_web.hpp"

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "server/fernbedienung.hpp"
#include "util/base64.hpp"
#include "util/sha256.hpp"

namespace hw::server::fern_web {

namespace {

// Ends with the opening style tag, so that kStyle is exactly the text of the style element, which
// is what its hash has to cover. The language is German here; the script changes it to "en" for a
// browser set to another language.
constexpr std::string_view kHead = R"(<!doctype html>
<html lang="de">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover">
<meta name="robots" content="noindex">
<title>HallWerk · Fernbedienung</title>
<style>)";

// The last rule is needed because .karte sets display:flex, which would otherwise win over the
// browser's own rule for the hidden attribute and leave the login form visible after the login.
// The leading line break belongs to the element's text and so to the hash.
constexpr std::string_view kStyle = R"(
:root{--primary:#0e8a80;--fill:#0d837a;--pressed:#0b6f67;--on-fill:#fff;--bg:#f3f6f6;--card:#fff;--text:#1f2a2e;--muted:#5d6b70;--line:#d8e0e2;--error:#b42318;color-scheme:light dark}
@media (prefers-color-scheme:dark){:root{--primary:#3fbfb2;--fill:#3fbfb2;--pressed:#5fd0c4;--on-fill:#0f1416;--bg:#1b1f24;--card:#23272e;--text:#e8eef0;--muted:#a5b1b5;--line:#39404a;--error:#ff8a80}}
*{box-sizing:border-box}
html,body{margin:0;background:var(--bg);color:var(--text)}
body{font:16px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}
main{max-width:480px;margin:0 auto;display:flex;flex-direction:column;gap:14px;padding:max(16px,env(safe-area-inset-top)) max(16px,env(safe-area-inset-right)) max(16px,env(safe-area-inset-bottom)) max(16px,env(safe-area-inset-left))}
header{display:flex;align-items:center;gap:10px}
h1{font-size:17px;font-weight:600;margin:0}
#punkt{width:10px;height:10px;border-radius:50%;background:#8a9599;flex:none}
#punkt.an{background:var(--primary)}
.karte{background:var(--card);border:1px solid var(--line);border-radius:12px;padding:14px;display:flex;flex-direction:column;gap:10px}
.klein{font-size:13px;color:var(--muted);margin:0}
.fehler{font-size:14px;color:var(--error);min-height:1.4em;line-height:1.4em;margin:0;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
#titel{font-size:17px;font-weight:600;overflow-wrap:anywhere;word-break:break-word;margin:0}
#info{margin:0}
button{font:inherit;border:0;border-radius:12px;min-height:56px;color:inherit;cursor:pointer}
button:disabled{opacity:.45;cursor:default}
button:focus-visible,input:focus-visible{outline:3px solid var(--primary);outline-offset:2px}
#haupt,#verbinden{background:var(--fill);color:var(--on-fill)}
#haupt{width:100%;min-height:96px;font-size:20px;font-weight:600}
#haupt:active:not(:disabled),#verbinden:active{background:var(--pressed)}
.reihe{display:flex;gap:14px}
.reihe button{flex:1 1 0;background:var(--card);border:1px solid var(--line)}
#code{width:100%;font-size:28px;letter-spacing:.3em;text-align:center;padding:10px;border:1px solid var(--line);border-radius:12px;background:var(--card);color:var(--text)}
[hidden]{display:none!important}
)";

// Labels are empty here and filled by the script in the chosen language. The ids haupt, vor,
// zurueck and aufloesen are also the key names: the script sends a button's id as "taste", and
// is_key() accepts just these four, so a rename must be made in all three places. Inline style
// attributes or on-handlers would be blocked, as the policy admits only the two hashed blocks.
constexpr std::string_view kBody = R"(</style>
</head>
<body>
<main>
<header><span id="punkt"></span><h1 id="kopf">HallWerk · Fernbedienung</h1></header>
<form id="anmeldung" class="karte" autocomplete="off" novalidate>
<p id="t-code-hilfe" class="klein"></p>
<input id="code" name="code" inputmode="numeric" pattern="[0-9]*" maxlength="6" aria-labelledby="t-code-hilfe">
<p id="fehler" class="fehler" role="alert"></p>
<button id="verbinden" type="submit"></button>
</form>
<section id="bedienung" hidden>
<div class="karte" aria-live="polite">
<p id="t-gewaehlt" class="klein"></p>
<p id="titel">—</p>
<p id="info" class="klein"></p>
</div>
<button id="haupt" type="button"></button>
<div class="reihe"><button id="zurueck" type="button"></button><button id="vor" type="button"></button></div>
<div class="reihe"><button id="aufloesen" type="button"></button></div>
<p id="fehler2" class="fehler" role="alert"></p>
</section>
</main>
<script>)";

// The token lives in sessionStorage; where that is blocked, it lasts only until a reload. With a
// token the script polls the state once a second, and again 250 ms after a key, so the display
// need not wait for the next tick. A null state leaves the display as it is; one without a session
// disables all four buttons. Otherwise vor, zurueck and aufloesen need an exact true in the state,
// while haupt is enabled unless hauptAus is true. The text must contain neither a closing script
// tag nor a parenthesis followed by a double quote, which would end the raw string.
constexpr std::string_view kScript = R"(
(function () {
  var T = {
    de: {
      hilfe: 'Code eingeben, den das Cockpit unter „Fernbedienung am Smartphone“ zeigt.',
      verbinden: 'Verbinden',
      falsch: 'Der Code stimmt nicht oder gilt nicht mehr. Bei Bedarf im Cockpit einen neuen Code anzeigen.',
      gesperrt: 'Zu viele falsche Versuche. Bitte im Cockpit einen neuen Code anzeigen.',
      abgelaufen: 'Der Code ist abgelaufen. Bitte im Cockpit einen neuen Code anzeigen.',
      kein_code: 'Kein gültiger Code. Bitte im Cockpit einen neuen Code anzeigen.',
      netz: 'Keine Verbindung zum Rechner.',
      beendet: 'Der Zugang wurde beendet. Für einen neuen Zugang den Code aus dem Cockpit eingeben.',
      gewaehlt: 'Gewählt im Cockpit',
      vor: 'Vor ›',
      zurueck: '‹ Zurück',
      aufloesen: 'Auflösen',
      keineSession: 'Keine laufende Session.',
      antworten: function (a, n) { return a + ' von ' + n + ' haben geantwortet'; },
      offen: 'Offen: ',
      haupt: 'Hauptknopf (noch keine Aktion)'
    },
    en: {
      hilfe: 'Enter the code shown in the cockpit under “Smartphone remote”.',
      verbinden: 'Connect',
      falsch: 'The code is not correct or no longer valid. If necessary, show a new code in the cockpit.',
      gesperrt: 'Too many wrong attempts. Please show a new code in the cockpit.',
      abgelaufen: 'The code has expired. Please show a new code in the cockpit.',
      kein_code: 'No valid code. Please show a new code in the cockpit.',
      netz: 'No connection to the computer.',
      beendet: 'Access has ended. Enter the code from the cockpit for new access.',
      gewaehlt: 'Selected in the cockpit',
      vor: 'Next ›',
      zurueck: '‹ Back',
      aufloesen: 'Reveal',
      keineSession: 'No session running.',
      antworten: function (a, n) { return a + ' of ' + n + ' have answered'; },
      offen: 'Open: ',
      haupt: 'Main button (no action yet)'
    }
  };
  var lang = navigator.language || '';
  var german = lang === '' || lang.toLowerCase().indexOf('de') === 0;
  var t = german ? T.de : T.en;
  if (!german) document.documentElement.lang = 'en';
  var KEY = 'hw-fernbedienung';
  var KEYS = ['haupt', 'vor', 'zurueck', 'aufloesen'];
  function $(id) { return document.getElementById(id); }
  function readToken() {
    try {
      var v = sessionStorage.getItem(KEY);
      if (v === '') sessionStorage.removeItem(KEY);
      return v || '';
    } catch (e) { return ''; }
  }
  function storeToken(v) {
    try { if (v) sessionStorage.setItem(KEY, v); else sessionStorage.removeItem(KEY); } catch (e) {}
  }
  var token = readToken();
  var timer = null;

  function mainText(s) {
    var b = $('haupt');
    if (s) { b.textContent = s; b.removeAttribute('aria-label'); }
    else { b.textContent = '—'; b.setAttribute('aria-label', t.haupt); }
  }
  function showControls() {
    $('anmeldung').hidden = true;
    $('bedienung').hidden = false;
    $('punkt').classList.add('an');
    $('fehler').textContent = '';
    if (timer) clearInterval(timer);
    fetchState();
    timer = setInterval(fetchState, 1000);
  }
  function showLogin(msg) {
    $('bedienung').hidden = true;
    $('anmeldung').hidden = false;
    $('punkt').classList.remove('an');
    $('fehler').textContent = msg || '';
    if (timer) { clearInterval(timer); timer = null; }
    var c = $('code');
    c.value = '';
    c.focus();
  }
  function forget() {
    token = '';
    storeToken('');
    showLogin(t.beendet);
  }
  function post(path, body) {
    return fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      cache: 'no-store'
    });
  }
  function present(v) { return v !== undefined && v !== null && v !== ''; }
  function show(s) {
    $('fehler2').textContent = '';
    if (!s || !s.session) {
      $('titel').textContent = '—';
      $('info').textContent = t.keineSession;
      mainText('');
      KEYS.forEach(function (k) { $(k).disabled = true; });
      return;
    }
    $('titel').textContent = present(s.titel) ? String(s.titel) : '—';
    var parts = [];
    if (present(s.position)) parts.push(String(s.position));
    if (present(s.offen) && s.offen !== s.titel) parts.push(t.offen + s.offen);
    if (present(s.antworten) && present(s.teilnehmende)) parts.push(t.antworten(s.antworten, s.teilnehmende));
    $('info').textContent = parts.join(' · ');
    mainText(present(s.haupt) ? String(s.haupt) : '');
    $('haupt').disabled = s.hauptAus === true;
    ['vor', 'zurueck', 'aufloesen'].forEach(function (k) { $(k).disabled = s[k] !== true; });
  }
  function fetchState() {
    if (!token) return;
    post('/fernbedienung/stand', { t: token }).then(function (r) {
      if (r.status === 401) { forget(); return; }
      return r.json().then(function (s) { if (s !== null) show(s); });
    }).catch(function () { $('fehler2').textContent = t.netz; });
  }

  $('t-code-hilfe').textContent = t.hilfe;
  $('verbinden').textContent = t.verbinden;
  $('t-gewaehlt').textContent = t.gewaehlt;
  $('vor').textContent = t.vor;
  $('zurueck').textContent = t.zurueck;
  $('aufloesen').textContent = t.aufloesen;
  mainText('');

  $('anmeldung').addEventListener('submit', function (e) {
    e.preventDefault();
    var digits = $('code').value.replace(/[^0-9]/g, '');
    post('/fernbedienung/anmelden', { code: digits }).then(function (r) {
      return r.json().then(function (j) {
        if (r.ok && j && typeof j.token === 'string' && j.token) {
          token = j.token;
          storeToken(token);
          showControls();
          return;
        }
        var f = j && j.fehler;
        $('fehler').textContent = f === 'gesperrt' ? t.gesperrt : f === 'abgelaufen' ? t.abgelaufen :
          f === 'kein_code' ? t.kein_code : t.falsch;
      });
    }).catch(function () { $('fehler').textContent = t.netz; });
  });
  KEYS.forEach(function (k) {
    $(k).addEventListener('click', function () {
      try { if (navigator.vibrate) navigator.vibrate(15); } catch (e) {}
      post('/fernbedienung/taste', { t: token, taste: k }).then(function (r) {
        if (r.status === 401) { forget(); return; }
        setTimeout(fetchState, 250);
      }).catch(function () { $('fehler2').textContent = t.netz; });
    });
  });

  if (token) showControls(); else showLogin('');
})();
)";

// Starts with the closing script tag, so kScript stays exactly the script element's text.
constexpr std::string_view kTail = R"(</script>
</body>
</html>
)";

// Builds one hash source for the policy: the base64 of the raw 32 digest bytes, not of their hex
// form, with the single quotes that the policy syntax requires. The browser hashes the element's
// text byte for byte, so one changed space between page and hash would stop the script from
// running.
std::string source_hash(std::string_view s) {
  const util::Digest d = util::sha256(s);
  return "'sha256-" + util::base64_encode(std::span<const std::uint8_t>(d)) + "'";
}

// The document and its policy are kept together because the policy fits only this exact text.
struct Page {
  std::string html;
  std::string csp;
};
// Builds the page on the first call and returns the same object from then on. Initialisation of a
// local static is thread-safe, so first requests arriving together still build it once, and views
// into it stay valid while the server runs.
const Page& built() {
  static const Page p = [] {
    Page out;
    // The order matters: each piece closes the tag the one before it opened. Hashes and document
    // come from the same constants, so an edit to the style or script updates both.
    out.html.append(kHead).append(kStyle).append(kBody).append(kScript).append(kTail);
    // Only the page's own inline code runs, and it talks to this server only.
    out.csp = "default-src 'none'; script-src " + source_hash(kScript) + "; style-src " + source_hash(kStyle) +
              "; connect-src 'self'; form-action 'none'; base-uri 'none'; frame-ancestors 'none'";
    return out;
  }();
  return p;
}

// Body of the login request. The code is text, not a number, since leading zeros count: "000042"
// is a possible code.
struct Anmeldung {
  std::string code;
};
// Overloaded on the tag type, so each body type has its own description. It is built once and
// returned by reference.
const json::Record<Anmeldung>& json_record(json::tag<Anmeldung>) {
  static const json::Record<Anmeldung> r{"Anmeldung", {json::field("code", &Anmeldung::code)}, json::Unknown::skip,
                                         json::Form::object_only};
  return r;
}
// Body of both token routes. fern_state reads only t, the access token; fern_key also reads taste,
// the name of the pressed key.
struct Zugriff {
  std::string t;
  std::string taste;
};
const json::Record<Zugriff>& json_record(json::tag<Zugriff>) {
  static const json::Record<Zugriff> r{
      "Zugriff", {json::field("t", &Zugriff::t), json::field("taste", &Zugriff::taste)}, json::Unknown::skip,
      json::Form::object_only};
  return r;
}

// "application/json", in any case, with or without parameters.
bool declared_json(std::string_view ct) {
  // Without a semicolon, find gives npos and substr takes the whole header. "Application/JSON ;
  // charset=utf-8" is cut at index 17, loses the trailing blank and then matches in 16 characters.
  const auto semi = ct.find(';');
  std::string_view type = ct.substr(0, semi);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  constexpr std::string_view want = "application/json";
  // The length check comes first, so the loop can index type without running past its end, and a
  // longer type such as "application/jsonp" is turned down.
  if (type.size() != want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    char c = type[i];
    // Lower-cases ASCII letters only, without the locale: 'A' is 65, plus 32 gives 97, 'a'.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != want[i]) return false;
  }
  return true;
}

// Leaves the headers empty; only the page route sets any.
Reply json_reply(unsigned status, const nlohmann::json& v) {
  Reply r;
  r.status = status;
  r.content_type = "application/json";
  r.body = json::dump(v);
  return r;
}
// A reply with a status alone: the content type stays empty, which marks it as having no body.
Reply empty(unsigned status) {
  Reply r;
  r.status = status;
  return r;
}

// Gives the parsed record, or nothing with the reply to send written into `refusal`. On success
// `refusal` is left untouched, so callers may use it only when the result is empty.
template <class T>
std::optional<T> body_as(std::string_view content_type, std::string_view body, Reply& refusal) {
  // Checked before parsing, so a wrongly declared body gives 415 even if its text is valid JSON.
  // An HTML form cannot declare this type, so a plain form post ends here.
  if (!declared_json(content_type)) {
    refusal = empty(415);
    return std::nullopt;
  }
  auto v = json::read<T>(body);
  if (!v) {
    refusal = empty(400);
    return std::nullopt;
  }
  return std::move(*v);
}

}  // namespace

// A view into the static page, so callers may keep it without a copy.
std::string_view page() { return built().html; }

// Each case returns by itself. The checks of code, token and key are left to the state's
// functions; this function only turns their results into statuses.
Reply handle(Route route, std::string_view content_type, std::string_view body, std::string_view peer) {
  namespace fb = fernbedienung;
  Reply refusal;
  switch (route) {
    case Route::fern_page: {
      Reply r;
      r.content_type = "text/html; charset=utf-8";
      r.body = std::string(page());
      // The policy must be sent with this very document. Without no-store, a browser could show a
      // stored page after the server's script has changed.
      r.headers = {{"Cache-Control", "no-store"}, {"Content-Security-Policy", built().csp},
                   {"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"}};
      return r;
    }
    case Route::fern_login: {
      auto a = body_as<Anmeldung>(content_type, body, refusal);
      if (!a) return refusal;
      // The prefix marks the key as an address in the failure counts, which the relay's clients
      // share. Phones behind one address have one count and are locked together.
      const fb::Login l = fb::login("ip:" + std::string(peer), a->code);
      switch (l.outcome) {
        case fb::Login::Outcome::accepted: return json_reply(200, {{"token", l.token}});
        // Refusals of a login carry JSON because the script parses the answer before it looks at
        // the status; an empty body would make the parse fail and show the connection message
        // instead.
        case fb::Login::Outcome::refused: return json_reply(403, {{"fehler", l.reason}});
        // A throttled login has no reason of its own, so it is supplied here. The page shows the
        // same text as for the failure that set the lock, which comes as a 403 with "gesperrt".
        case fb::Login::Outcome::throttled: return json_reply(429, {{"fehler", "gesperrt"}});
      }
      // Reached only for an outcome outside the three above; it also keeps control from falling
      // into fern_state.
      return empty(500);
    }
    case Route::fern_state: {
      auto z = body_as<Zugriff>(content_type, body, refusal);
      if (!z) return refusal;
      auto s = fb::state_for_token(z->t);
      // An empty result means a wrong or ended token. A right token with no state published yet
      // gives 200 with the body null, which the script ignores.
      if (!s) return empty(401);
      return json_reply(200, *s);
    }
    case Route::fern_key: {
      auto z = body_as<Zugriff>(content_type, body, refusal);
      if (!z) return refusal;
      // False covers both a wrong token and an unknown key name. Either becomes 401, on which the
      // page drops its token and asks for a code.
      return empty(fb::press_key(z->t, z->taste) ? 204 : 401);
    }
    // Other values of Route are not served here.
    default: return empty(404);
  }
}

}  // namespace hw::server::fern_web
