#include "base/result_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lumora {

namespace {

// Temporary files not yet renamed, as plain arrays so that a signal handler
// may remove them (unlink is async-signal-safe). A run writes at most two
// result files, one after the other.
constexpr int kPendingSlots = 4;
char pending_names[kPendingSlots][PATH_MAX];
volatile sig_atomic_t pending_used[kPendingSlots];

void RemovePending() {
  for (int i = 0; i < kPendingSlots; i++)
    if (pending_used[i]) {
      unlink(pending_names[i]);
      pending_used[i] = 0;
    }
}

void OnSignal(int signal_number) {
  RemovePending();
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void InstallCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  atexit(RemovePending);  // whatever ends the process through exit()
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    sigaction(s, nullptr, &action);
    if (action.sa_handler != SIG_DFL) continue;  // ignored or handled by someone else
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(s, &action, nullptr);
  }
}

void AddPending(const std::string& name) {
  for (int i = 0; i < kPendingSlots; i++)
    if (!pending_used[i] && name.size() < PATH_MAX) {
      memcpy(pending_names[i], name.c_str(), name.size() + 1);
      pending_used[i] = 1;
      return;
    }
}

void DropPending(const std::string& name) {
  for (int i = 0; i < kPendingSlots; i++)
    if (pending_used[i] && name == pending_names[i]) pending_used[i] = 0;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes a file's contents and its name durable; failures of the folder sync
// are not the file's and are passed over.
void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

void RemoveTemp(ResultFile* out) {
  if (out->temp.empty()) return;
  unlink(out->temp.c_str());
  DropPending(out->temp);
  out->temp.clear();
}

}  // namespace

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string FollowLinks(const std::string& path) {
  std::string name = path;
  for (int hops = 0; hops < 40; hops++) {
    char link[PATH_MAX];
    ssize_t length = readlink(name.c_str(), link, sizeof(link) - 1);
    if (length < 0) return name;  // not a link, or no file at all
    std::string next(link, static_cast<size_t>(length));
    name = next[0] == '/' || name.find('/') == std::string::npos ? next : FolderOf(name) + "/" + next;
  }
  return name;  // a loop of links: the open fails with its own reason
}

bool OpenResultFile(ResultFile* out, const char* path) {
  AbandonResultFile(out);
  out->target = FollowLinks(path);
  struct stat status;
  bool exists = stat(out->target.c_str(), &status) == 0;
  if (exists && !S_ISREG(status.st_mode)) {
    out->file = fopen(out->target.c_str(), "wb");
    return out->file != nullptr;
  }
  mode_t mode;
  if (exists) {
    mode = status.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  // A name of the folder's maximum length leaves no room for the marks.
  std::string base = BaseName(out->target).substr(0, 200);
  std::string temp = FolderOf(out->target) + "/." + base + ".XXXXXX";
  InstallCleanup();
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  AddPending(temp);
  out->temp = temp;
  if (fchmod(fd, mode) != 0 || (out->file = fdopen(fd, "wb")) == nullptr) {
    int error = errno;
    close(fd);
    RemoveTemp(out);
    errno = error;
    return false;
  }
  return true;
}

bool CommitResultFile(ResultFile* out) {
  bool failed = fflush(out->file) != 0 || ferror(out->file) != 0;
  if (!failed && !out->temp.empty() && fsync(fileno(out->file)) != 0) failed = true;
  int error = errno;
  if (fclose(out->file) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  out->file = nullptr;
  if (!failed && !out->temp.empty()) {
    if (rename(out->temp.c_str(), out->target.c_str()) != 0) {
      failed = true;
      error = errno;
    } else {
      DropPending(out->temp);
      out->temp.clear();
      SyncFolder(FolderOf(out->target));
    }
  }
  if (failed) {
    RemoveTemp(out);
    errno = error;
  }
  return !failed;
}

void AbandonResultFile(ResultFile* out) {
  if (out->file) fclose(out->file);
  out->file = nullptr;
  RemoveTemp(out);
}

ResultFile::~ResultFile() { AbandonResultFile(this); }

}  // namespace lumora
