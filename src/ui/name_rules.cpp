/*
 * Checks and reports renames typed in a view: RenameTyped refuses a "/" or NUL itself and
 * otherwise runs the engine's rename job. EditMessage builds the text shown when an edit is
 * refused. CutFolderName shortens names for the folder tree.
 */
#include "ui/name_rules.h"

#include "base/errors.h"
#include "base/failure_detail.h"
#include "engine/edit_jobs.h"

namespace dravo::ui {

QString EditMessage(const EditResult& result) {
  QString text = QString::fromStdString(result.message);
  // An empty engine message falls back to the standard description of the result code.
  if (text.isEmpty()) text = QString::fromStdString(ErrorDescription(result.code));
  // A clash names its entry already; anything else may have a cause.
  const std::string detail = result.code == kAlreadyExists ? std::string() : FailureDetail();
  if (!detail.empty()) text += QLatin1Char('\n') + QString::fromStdString(detail);
  return text;
}

EditResult RenameTyped(DravoISONodeObject& entry, const QString& name) {
  // Clears any cause left by an earlier edit, so EditMessage cannot attach it to this rename's
  // result.
  ClearFailureDetail();
  if (name.contains(QLatin1Char('/')) || name.contains(QChar(0))) {
    EditResult refused;
    refused.code = kFailed;
    refused.message = "A name can not contain \"/\" or a NUL character!";
    return refused;
  }
  StopAtRefusal answers;
  RenameJob job(answers, entry, name.toStdString());
  job.Run();
  return job.result();
}

QString CutFolderName(const QString& name) {
  return name.size() >= 16 ? name.left(14) : name;
}

}  // namespace dravo::ui
