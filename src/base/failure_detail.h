// The cause behind the last failure reported on this thread: the path that
// was being worked on and the system's error text. Error codes stay the
// contract; this is the second line a user sees ("OUT.iso: Permission
// denied"). A failing call records it where it knows the path; the caller
// reads it right after the code came back, on the same thread (a worker
// hands it over with its result).
#pragma once

#include <string>

namespace dravo {

// Records "PATH: <strerror(system_error)>" (the path alone when
// system_error is 0).
void SetFailureDetail(const std::string& path, int system_error);
// Records a text of its own, such as "/DIR/FILE.TXT: unsafe name".
void SetFailureText(const std::string& text);
// Forgets the recorded cause; long jobs call it when they start.
void ClearFailureDetail();
// What was recorded last on this thread; empty when nothing was.
std::string FailureDetail();

}  // namespace dravo
