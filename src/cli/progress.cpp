/*
 * Appends text with its control bytes turned into '?', and drives a one-line progress display on
 * standard error from a Job's callbacks. The constructor points position and status changes at
 * Draw, or at Step for the step style. Finish runs once, by hand or from the destructor: it
 * removes those callbacks, ends or wipes the line and prints each entry error after the prefix.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace dravo::cli {

void AppendPrintable(std::string& out, const std::string& text) {
  const size_t start = out.size();
  out += text;
  // Most names need nothing replaced: eight bytes at a time, a word with no
  // byte below 0x20 and none equal to 0x7F is left as it is.
  constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  size_t i = start;
  // The first test flags a word holding a byte below 0x20, the second one holding 0x7F (zero after
  // the XOR); bytes of 0x80 and above pass. A flag only ends this scan, so the byte loop rechecks
  // from that word on.
  for (uint64_t w; i + 8 <= out.size(); i += 8) {
    std::memcpy(&w, out.data() + i, 8);
    const uint64_t del = w ^ (kOnes * 0x7F);
    if (((w - kOnes * 0x20) & ~w & kHighs) != 0 || ((del - kOnes) & ~del & kHighs) != 0) break;
  }
  for (; i < out.size(); ++i)
    if (static_cast<unsigned char>(out[i]) < 0x20 || out[i] == 0x7F) out[i] = '?';
}

TerminalProgress::TerminalProgress(Job& job, Style style, std::string error_prefix)
    : job_(job),
      style_(style),
      error_prefix_(std::move(error_prefix)),
      terminal_(::isatty(STDERR_FILENO)) {
  job_.on_position = [this](uint64_t) {
    if (style_ != Style::kSteps) Draw();
  };
  job_.on_status = [this](const std::string& text) {
    if (style_ == Style::kSteps)
      Step(text);
    else
      Draw();
  };
}

TerminalProgress::~TerminalProgress() {
  Finish();
}

void TerminalProgress::Draw() {
  if (!terminal_) return;
  const auto at = static_cast<unsigned long long>(job_.position());
  const auto max = static_cast<unsigned long long>(job_.maximum());
  switch (style_) {
    case Style::kPercent:
      if (max == 0) return;
      // At 50 of a maximum of 200 this prints " 25%"; a zero maximum returns above instead of
      // dividing.
      std::fprintf(stderr, "\r\033[K%3llu%%", at * 100 / max);
      break;
    case Style::kSectors:
      std::fprintf(stderr, "\r\033[KSaving %llu/%llu sectors", at, max);
      break;
    case Style::kEntry: {
      std::string name;
      AppendPrintable(name, job_.status());
      std::fprintf(stderr, "\r\033[K%s  %llu/%llu", name.c_str(), at, max);
      break;
    }
    case Style::kSteps:
      break;
  }
  shown_ = true;
}

void TerminalProgress::Step(const std::string& text) {
  shown_ = true;
  if (terminal_) {
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    return;
  }
  // Without a terminal, a text starting with a digit is a count, logged only at position 0 or at
  // the maximum; other texts are always logged.
  const bool count = !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]));
  if (!count || job_.position() == 0 || job_.position() == job_.maximum())
    std::fprintf(stderr, "%s\n", text.c_str());
}

void TerminalProgress::Finish() {
  if (finished_) return;
  finished_ = true;
  // Both callbacks capture this, so they are cleared before the object can go away.
  job_.on_position = nullptr;
  job_.on_status = nullptr;
  // A step log keeps its last line; a gauge is wiped.
  if (terminal_ && shown_) std::fprintf(stderr, style_ == Style::kSteps ? "\n" : "\r\033[K");
  for (const JobEntryError& e : job_.entry_errors()) {
    std::string line = error_prefix_;
    AppendPrintable(line, (e.path.empty() ? "" : e.path + ": ") + e.reason);
    std::fprintf(stderr, "%s\n", line.c_str());
    if (!e.detail.empty()) std::fprintf(stderr, "%s\n", e.detail.c_str());
  }
}

}  // namespace dravo::cli
