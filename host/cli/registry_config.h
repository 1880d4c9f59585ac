// The registry file as the host reads and replaces it. Where it is, how it is read and how
// large it may be belong to the module's settings library (platform/posix/settings/); this
// adds the one-line reasons a person reads, the edit lock and the atomic replacement.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "ports/registry_reader.h"

namespace tandril::cli {

// How the editor writes a switch.
inline constexpr std::string_view kSwitchOnData = "dword:00000001";
inline constexpr std::string_view kSwitchOffData = "dword:00000000";

// How long an edit waits for another edit of the same file to finish.
inline constexpr int kEditLockWaitMs = 5000;

struct RegistryContent {
  posix::RegistryFile file = posix::RegistryFile::kMissing;  // kRead or kMissing
  std::string text;
};

// Reads the file at `path` exactly as the module reads it. Fails, saying why in one line,
// when the module would find it unusable (not a regular file, over the size limit,
// unreadable): it then reads no setting from it.
[[nodiscard]] host::Result<RegistryContent> ReadRegistry(const std::string &path);

// Builds the new text from the current one; an error changes nothing.
using RegistryEdit = std::function<host::Result<std::string>(const std::string &current)>;

// Edits the file at `path` so that no concurrent edit is lost: under an exclusive lock on
// PATH.lock (created 0600 beside the file, never removed), the file is read afresh, `edit`
// builds the new text, and WriteRegistryFile replaces it. The lock is waited for up to
// kEditLockWaitMs. Fails, saying why in one line, when anything fails; the file is then as
// it was. A symbolic link is followed: the file it names is edited and the link stays.
[[nodiscard]] host::Result<void> EditRegistryFile(const std::string &path,
                                                  const RegistryEdit &edit);

// Replaces the file's content atomically: a temporary file in the same directory, written
// and flushed to disk, then renamed over the old one, so a reader sees the old text or the
// new, never a part. The old file's mode (and owner, where allowed) is kept; a new file
// gets 0644, and its missing directories are created. A symbolic link is followed, so the
// file it names is replaced and the link stays. A text over the module's size limit is
// refused: the module would read no setting from it.
[[nodiscard]] host::Result<void> WriteRegistryFile(const std::string &path, std::string_view text);

}  // namespace tandril::cli
