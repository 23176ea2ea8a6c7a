// The fixed handshake settings shared by the host and every plugin: the protocol versions and
// the magic cookie that the host places in a plugin's environment and that a plugin compares
// before serving. Plugins written in other languages copy these values (the build extracts
// them from this header for the test plugins).
#pragma once

#include <string_view>

namespace ruleward::sdk::rpc {

// Version of the launch protocol itself (the first field of the handshake line).
inline constexpr int CoreProtocolVersion = 1;

// Version of the plugin protocol (the second field of the handshake line).
inline constexpr int ProtocolVersion = 3;

// Name of the environment variable holding the magic cookie, and its value.
inline constexpr std::string_view MagicCookieKey = "RULEWARD_PLUGIN_MAGIC_COOKIE";
inline constexpr std::string_view MagicCookieValue =
    "c85218a7ff03eb39c34036f33bc03632c90207763afbf8b9ea0bccd81fc0ffd2";

// The one plugin type a plugin process serves.
inline constexpr std::string_view ImportPluginName = "import";

// Health-check service name that a serving plugin reports as serving.
inline constexpr std::string_view HealthServiceName = "plugin";

// The gRPC message size limit in both directions.
inline constexpr int MaxMessageSize = 2147483647;

static_assert(MagicCookieKey.size() == 28 && MagicCookieValue.size() == 64);

}  // namespace ruleward::sdk::rpc
