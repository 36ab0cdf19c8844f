#pragma once
// The one-way message a later launch sends to the running instance:
//
//   working directory [ 0x00 name=value ]... | 0x00 0x00 | arg0 0x00 arg1 0x00 ... argN
//
// with no length field and no terminator: the sender closing the connection ends it. The
// name=value fields ride after the working directory because a receiver of the first release
// reads that part only as the working directory and sets it aside: a newer launcher's fields
// reach an older instance harmlessly, and an older launcher's message simply has none.
// Unknown names are skipped, so later fields stay compatible in both directions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::platform {

// The desktop's permission for the launch to raise a window, passed on to the instance so
// that it can take the focus in the launch's place. Empty: the launch had none.
struct HandoffActivation {
  std::string xdg_activation_token;  // XDG_ACTIVATION_TOKEN (Wayland)
  std::string desktop_startup_id;    // DESKTOP_STARTUP_ID (X11 startup notification)
  bool empty() const { return xdg_activation_token.empty() && desktop_startup_id.empty(); }
  friend bool operator==(const HandoffActivation&, const HandoffActivation&) = default;
};

struct HandoffMessage {
  std::string cwd;
  std::vector<std::string> args;
  HandoffActivation activation;
  friend bool operator==(const HandoffMessage&, const HandoffMessage&) = default;
};

// The field names, as the environment variables they come from.
inline constexpr std::string_view kActivationTokenField = "XDG_ACTIVATION_TOKEN";
inline constexpr std::string_view kStartupIdField = "DESKTOP_STARTUP_ID";

// Sending side: every field is made valid UTF-8 first (ill-formed bytes become U+FFFD). Empty
// activation values are left out.
std::string encode_handoff_message(std::string_view cwd, const std::vector<std::string>& args,
                                   const HandoffActivation& activation = {});

// Receiving side: nullopt when the bytes are not valid UTF-8. Without the two-zero-byte
// separator the working directory and the argument block are both empty; an empty block is
// one empty argument.
std::optional<HandoffMessage> decode_handoff_message(std::string_view bytes);

}  // namespace vantro::platform
