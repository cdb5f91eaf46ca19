// The tree's edits as jobs: adding, new folders, renaming, removing,
// copying and moving.
#include "engine/edit_jobs.h"

#include <algorithm>
#include <cstdio>

#include "base/failure_detail.h"
#include "engine/control.h"
#include "tree/directory.h"
#include "tree/image_context.h"
#include "tree/tree_lock.h"

namespace dravo {

namespace {

// Edits stop the searches walking the tree and wait for them to let go.
TreeLock& EditLock(const DravoISONodeObject& entry) {
  return entry.context()->tree_lock;
}

EditResult Failure(int code, std::string message) {
  EditResult r;
  r.code = code;
  r.message = std::move(message);
  return r;
}

EditResult Clash(const std::string& name) {
  char text[1200];
  // The program's own message, worded as it always was; keep it as it stands.
  std::snprintf(text, sizeof text, "%s has already been existed!", name.c_str());
  return Failure(kAlreadyExists, text);
}

EditResult Error(int code) {
  return Failure(code, ErrorText(code));
}

// "Name can not empty!" is the program's own message, kept as it stands.
EditResult EmptyName() {
  return Failure(kFailed, "Name can not empty!");
}

bool EndsWithSlash(const std::string& path) {
  return path.size() > 1 && path.back() == '/';
}

// True when `dir` is `folder` or lies below it.
bool IsWithin(const DravoISONodeObject* dir, const DravoISONodeObject& folder) {
  for (; dir != nullptr; dir = dir->parent())
    if (dir == &folder) return true;
  return false;
}

// `entries` without the root, without repeats, and without what lies
// below a folder among them (it goes with the folder; the root, which
// stays, takes nothing along).
std::vector<DravoISONodeObject*> Outermost(const std::vector<DravoISONodeObject*>& entries) {
  std::vector<DravoISONodeObject*> kept;
  for (DravoISONodeObject* e : entries) {
    if (e->parent() == nullptr) continue;
    if (std::find(kept.begin(), kept.end(), e) != kept.end()) continue;
    bool below = false;
    for (const DravoISONodeObject* other : entries)
      if (other != e && other->parent() && other->IsDirectory() && IsWithin(e->parent(), *other))
        below = true;
    if (!below) kept.push_back(e);
  }
  return kept;
}

}  // namespace

int EditJob::End(EditResult result, Outcome outcome) {
  result_.code = result.code;
  result_.message = std::move(result.message);
  for (std::string& w : result.warnings) result_.warnings.push_back(std::move(w));
  return Finish(result_.code, outcome);
}

int EditJob::End(Outcome outcome) {
  return Finish(result_.code, outcome);
}

bool EditJob::GoOnAfter(const std::string& path, const EditResult& refusal) {
  result_.code = refusal.code;
  result_.message = refusal.message;
  AddEntryError(path, refusal.code, refusal.message, FailureDetail());
  if (!query().GoOnAfterRefusal(entry_errors().back())) return false;
  // The next refusal brings its own cause.
  ClearFailureDetail();
  return true;
}

bool EditJob::RemoveEach(const std::vector<DravoISONodeObject*>& entries,
                         const std::function<void(DravoISONodeObject*)>& before, uint64_t* done) {
  for (DravoISONodeObject* e : entries) {
    if (cancelled()) return false;
    SetStatus(e->name());
    if (before) before(e);
    const std::string path = EntryPath(*e);
    int rc;
    {
      TreeLock::Writer edit(EditLock(*e));
      rc = e->parent()->RemoveChild(e);
    }
    if (rc != 0 && !GoOnAfter(path, Error(rc))) return false;
    SetPosition(++*done);
  }
  return true;
}

int AddJob::Run() {
  TreeLock::Writer edit(EditLock(target_));
  ClearFailureDetail();
  uint64_t total = paths_.size();
  uint64_t done = 0;
  SetRange(0, total);
  for (const std::string& path : paths_) {
    if (cancelled()) return End(Outcome::kCancelled);
    // A trailing "/" adds what the folder holds, each entry as it comes
    // ("Case.txt" beside "case.txt", as when the folder itself is added).
    const bool contents = EndsWithSlash(path);
    std::vector<std::string> items;
    if (contents) {
      const bool keep_links = target_.context()->write_rock_ridge;
      if (int rc = ListLocalFolder(path, &items, &warnings(), keep_links); rc != 0) {
        if (!GoOnAfter(path, Error(rc))) return End();
        SetPosition(++done);
        continue;
      }
      total = total - 1 + items.size();
      SetRange(0, total);
    } else {
      items.push_back(path);
    }
    // A clash with an entry the target holds refuses it before anything of
    // the path is added.
    std::vector<bool> refused(items.size(), false);
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string name = LocalEntryName(items[i]);
      if (!target_.HasChild(name.c_str())) continue;
      if (!GoOnAfter(items[i], Clash(name))) return End();
      refused[i] = true;
    }
    for (size_t i = 0; i < items.size(); ++i) {
      if (cancelled()) return End(Outcome::kCancelled);
      if (!refused[i]) {
        SetStatus(LocalEntryName(items[i]));
        const int rc = contents ? target_.AddListed(items[i], &warnings())
                                : target_.AddPath(items[i], nullptr, &warnings());
        if (rc != 0 && !GoOnAfter(items[i], Error(rc))) return End();
      }
      SetPosition(++done);
    }
  }
  return End();
}

int MakeFolderJob::Run() {
  TreeLock::Writer edit(EditLock(target_));
  ClearFailureDetail();
  if (!named_) {
    const int rc = target_.NewFolder(&created_);
    return End(rc == 0 ? EditResult{} : Error(rc));
  }
  if (name_.empty()) return End(EmptyName());
  if (!IsSafeEntryName(name_)) return End(Failure(kFailed, UnsafeNameText(name_)));
  const std::string cut = RenamedName(name_);
  if (cut.empty()) return End(EmptyName());
  if (target_.HasChild(cut.c_str())) return End(Clash(cut));
  DravoISONodeObject* folder = nullptr;
  if (int rc = target_.NewFolder(&folder); rc != 0) return End(Error(rc));
  if (int rc = folder->Rename(cut.c_str()); rc != 0) {
    target_.RemoveChild(folder);
    return End(Error(rc));
  }
  created_ = folder;
  return End();
}

int RenameJob::Run() {
  TreeLock::Writer edit(EditLock(entry_));
  ClearFailureDetail();
  if (entry_.parent() == nullptr) {
    entry_.control()->volume_label = name_;
    entry_.set_name(name_);
    entry_.control()->SetModified(true);
    return End();
  }
  if (name_.empty()) return End(EmptyName());
  if (!IsSafeEntryName(name_)) return End(Failure(kFailed, UnsafeNameText(name_)));
  // The clash is looked for under the name the entry will have.
  const std::string name = RenamedName(name_);
  if (name.empty()) return End(EmptyName());
  if (entry_.parent()->HasChild(name.c_str())) return End(Clash(name));
  const int rc = entry_.Rename(name.c_str());
  return End(rc == 0 ? EditResult{} : Error(rc));
}

int RemoveJob::Run() {
  uint64_t done = 0;
  entries_ = Outermost(entries_);
  SetRange(0, entries_.size());
  if (!RemoveEach(entries_, on_removing, &done))
    return End(cancelled() ? Outcome::kCancelled : Outcome::kDone);
  return End();
}

int PasteJob::Run() {
  std::vector<DravoISONodeObject*> sources;
  uint64_t done = 0;
  {
    TreeLock::Writer edit(EditLock(target_));
    ClearFailureDetail();
    // The copy of a folder would land inside the folder being copied (and a
    // move would then delete both): refuse before anything changes.
    for (DravoISONodeObject* source : sources_) {
      const bool into_itself = source->IsDirectory() && IsWithin(&target_, *source);
      if (leave_out_ && (into_itself || source->parent() == &target_)) continue;
      if (into_itself) return End(Failure(kFailed, "Cannot move or copy a folder into itself"));
      sources.push_back(source);
    }
    SetRange(0, sources.size() + (move_ ? Outermost(sources).size() : 0));
    for (DravoISONodeObject* source : sources) {
      if (cancelled()) return End(Outcome::kCancelled);
      SetStatus(source->name());
      const int rc =
          target_.HasChild(source->name().c_str()) ? kAlreadyExists : target_.CopyChild(source);
      if (rc == 0) {
        copied_.push_back(source);
      } else if (!GoOnAfter(EntryPath(*source),
                            rc == kAlreadyExists ? Clash(source->name()) : Error(rc))) {
        return End();
      }
      SetPosition(++done);
    }
  }
  // A move takes the sources away only when every copy is there.
  if (!move_ || !result().ok()) return End();
  if (on_removing_sources) on_removing_sources(sources);
  if (!RemoveEach(Outermost(sources), nullptr, &done))
    return End(cancelled() ? Outcome::kCancelled : Outcome::kDone);
  return End();
}

}  // namespace dravo
