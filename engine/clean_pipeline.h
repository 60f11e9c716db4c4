#pragma once
// The one path by which a file's text is cleaned: large blocks of it through
// the kernel of its rules into a sink, line ends found by the same pass.

#include <cstdint>
#include <functional>
#include <string>

#include "engine/clean_output.h"
#include "engine/clean_rules.h"
#include "engine/stream_cleaner.h"
#include "platform/file_system.h"

namespace quorvin {

// The bytes of the text read so far, after every read.
using ReadProgress = std::function<void(int64_t bytesRead)>;

// What cleanText did: the stream's account, and the line ends it wrote by.
struct CleanedText {
  StreamResult stream;
  LineEnds lineEnds = LineEnds::kSystem;
  // With detectLineEnds: a CR came after the text had been cleaned by its
  // own line ends. Nothing more was read; the caller cleans the text again
  // from its start into a fresh sink, by LineEnds::kSystem.
  bool restart = false;
};

// Cleans the text of in, which stands at its start, to its end or its first
// 0x1A, into out by rules. With rules.detectLineEnds the line ends are decided on
// the whole text (detectedLineEnds): by the first block where it holds a
// CR or the whole text fits in it; else the text's own are taken until a CR
// shows (then restart). Throws IoError as StreamCleaner::clean does.
CleanedText cleanText(platform::File& in, const std::string& name, ByteSink& out,
                      const CleanRules& rules, const ReadProgress& progress);

}  // namespace quorvin
