#include "bridge_script.hpp"

#include "thumbnails.hpp"

namespace zorvin::desktop {
namespace {

std::string js_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// `send` is a JavaScript expression over `body` (the call as JSON text) that
// gives a promise of the answer envelope's text: {"ok": result} or {"error": text}.
std::string script_over(std::string_view guard, std::string_view send) {
    std::string script = "(() => {\n  \"use strict\";\n";
    script += guard;
    script += "  const invoke = (cmd, args) => {\n";
    script += "    const body = JSON.stringify({ cmd: String(cmd), args: args ?? {} });\n";
    script += "    return (";
    script += send;
    script += ").then((text) => {\n";
    script += "      const answer = JSON.parse(text);\n";
    script +=
        "      if (Object.prototype.hasOwnProperty.call(answer, \"error\")) throw answer.error;\n";
    script += "      return answer.ok;\n    });\n  };\n";
    // A local file's thumbnail, as an address under the page's own origin.
    script += "  const convertFileSrc = (path) => " + js_string(thumbnail_route) +
              " + encodeURIComponent(String(path));\n";
    script +=
        "  Object.defineProperty(window, \"__QZ_SHELL__\", { value: Object.freeze({ invoke, "
        "convertFileSrc }) });\n";
    script += "})();\n";
    return script;
}

}  // namespace

std::string webkit_bridge_script() {
    std::string handler = "window.webkit.messageHandlers." + std::string(message_handler_name);
    return script_over("  if (!(window.webkit && window.webkit.messageHandlers && " + handler +
                           ")) return;\n  const handler = " + handler + ";\n",
                       "handler.postMessage(body)");
}

std::string http_bridge_script(std::string_view ipc_path, std::string_view token) {
    return script_over(
        "", "fetch(" + js_string(ipc_path) +
                ", { method: \"POST\", headers: { \"content-type\": \"application/json\", "
                "\"x-qz-token\": " +
                js_string(token) + " }, body }).then((r) => r.text())");
}

}  // namespace zorvin::desktop
