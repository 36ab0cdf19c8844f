#pragma once
// The messages between the page-side native bridge (the web-process extension) and the shell's
// web view, both the program's own: their names and the GVariant types of their bodies.
namespace vantro::shell::wire {

// A call, from a page to its web view. Body kCallType: the invoke key, the calling frame's URL,
// whether that frame is the top-level one, the command, whether the arguments are raw bytes,
// and the arguments (JSON text, or the bytes). Reply body kAnswerType.
inline constexpr const char* kCall = "vantro.bridge.call";
inline constexpr const char* kCallType = "(ssbsbay)";
// The answer: its outcome (kOk, kError or kDropped) and its value (for kOk the JSON of the
// success value, for kError the failure text).
inline constexpr const char* kAnswerType = "(ys)";
inline constexpr unsigned char kOk = 0;
inline constexpr unsigned char kError = 1;
inline constexpr unsigned char kDropped = 2;

// Sent by every page the extension sees created, with no body: the bridge is in that process.
inline constexpr const char* kReady = "vantro.bridge.ready";

// The extension's start-up data: the invoke key and, per web page id, its window's label.
inline constexpr const char* kInitType = "(sa{ts})";

}  // namespace vantro::shell::wire
