/*
 * Moves a path to the desktop Trash with GIO's g_file_trash and turns a failure into
 * kTrashErrorPrefix followed by GIO's message, or "unknown error" when there is none.
 */
#include "platform/trash.h"

#include <gio/gio.h>

namespace quillery::platform {

Result<void> move_to_trash(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return {};
  std::string text(kTrashErrorPrefix);
  text += error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return fail(std::move(text));
}

}  // namespace quillery::platform
