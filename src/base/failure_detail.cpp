#include "base/failure_detail.h"

#include <cstring>

namespace dravo {

namespace {
thread_local std::string t_detail;
}

void SetFailureDetail(const std::string& path, int system_error) {
  if (system_error == 0) {
    t_detail = path;
    return;
  }
  char buffer[256];
  // The GNU strerror_r returns its text, which may not be the buffer.
  const char* text = strerror_r(system_error, buffer, sizeof buffer);
  t_detail = path.empty() ? std::string(text) : path + ": " + text;
}

void SetFailureText(const std::string& text) {
  t_detail = text;
}

void ClearFailureDetail() {
  t_detail.clear();
}

std::string FailureDetail() {
  return t_detail;
}

}  // namespace dravo
