// The server's own small pages: the bilingual code pages, and the join page of a
// build without the participants' app.
#pragma once

#include <string_view>

namespace hw::server::pages {

// The join page while the participants' app is missing from the build.
inline constexpr std::string_view kAppMissing =
    "<!doctype html><meta charset=utf-8><body>Studenten-SPA fehlt (ui-student build).";

inline constexpr std::string_view kStyle =
    "<style>:root{--bg:#eef0f1;--card:#fafbfb;--ink:#1f262e;--muted:#64748b;--line:#dfe3e4;--primary:#0e8a80}"
    "@media (prefers-color-scheme:dark){:root{--bg:#0f1416;--card:#171e20;--ink:#e4eae9;--muted:#93a3a1;"
    "--line:#263133;--primary:#3fbfb2}}"
    "body{margin:0;background:var(--bg);color:var(--ink);font-family:system-ui,-apple-system,'Segoe UI',Roboto,"
    "sans-serif;font-size:17px}"
    ".col{max-width:520px;margin:0 auto;padding:24px 16px}"
    ".mark{font-weight:bold;font-size:20px;letter-spacing:-0.01em;margin-bottom:20px}.mark span{color:var(--primary)}"
    ".card{background:var(--card);border:1px solid var(--line);border-radius:14px;padding:16px 18px;margin-bottom:12px}"
    "h1{font-size:20px;margin:0 0 6px}p{color:var(--muted);line-height:1.45;margin:0}</style>";

#define HW_PAGE_HEAD                                                                                   \
  "<!doctype html><html><head><meta charset=\"utf-8\">"                                               \
  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>HallWerk</title>"

// A join code that is not the running session's.
inline constexpr std::string_view kUnknownCodeBody =
    "</head><body><div class=\"col\"><div class=\"mark\">Hall<span>Werk</span></div>"
    "<div class=\"card\" lang=\"de\"><h1>Unbekannter Code</h1><p>Bitte den QR-Code am Beamer noch einmal scannen "
    "oder den 6-stelligen Code prüfen.</p></div>"
    "<div class=\"card\" lang=\"en\"><h1>Unknown code</h1><p>Please scan the QR code on the projector again or "
    "check the 6-digit code.</p></div></div></body></html>";

// The start address on the network: it names no code, so that nobody in the
// hall learns the code from it.
inline constexpr std::string_view kAskCodeBody =
    "</head><body><div class=\"col\"><div class=\"mark\">Hall<span>Werk</span></div>"
    "<div class=\"card\" lang=\"de\"><h1>Code der Session</h1><p>Bitte den QR-Code am Beamer scannen oder die "
    "Adresse mit dem 6-stelligen Code öffnen, der am Beamer steht.</p></div>"
    "<div class=\"card\" lang=\"en\"><h1>Session code</h1><p>Please scan the QR code on the projector or open "
    "the address with the 6-digit code shown on the projector.</p></div></div></body></html>";

inline constexpr std::string_view kHead = HW_PAGE_HEAD;
#undef HW_PAGE_HEAD

}  // namespace hw::server::pages
