#pragma once

#include <string_view>

namespace kz::host {

// Content-Security-Policy sent with every embedded document, so the engine enforces it for
// everything the UI loads or connects to, whatever the page itself declares:
// own origin only; wasm compilation of the crypto core; images also from blob:/data:, media
// from blob:; decrypted documents (a PDF preview) framed from blob: only; connections to any https:/wss: endpoint and to a plain relay on 127.0.0.1 at any
// port; no plug-ins; base URI own origin.
inline constexpr std::string_view kResourcePolicy =
    "default-src 'self'; "
    "script-src 'self' 'wasm-unsafe-eval'; "
    "style-src 'self'; "
    "style-src-attr 'unsafe-inline'; "
    "img-src 'self' blob: data:; "
    "media-src 'self' blob:; "
    "frame-src blob:; "
    "connect-src 'self' https: wss: http://127.0.0.1:* ws://127.0.0.1:*; "
    "object-src 'none'; "
    "base-uri 'self'; "
    "form-action 'self'";

}  // namespace kz::host
