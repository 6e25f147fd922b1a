// The access list of the folders and files the program creates, private to
// the user as mode 0700 and 0600 are on POSIX: full control for the user and,
// as on Windows' own profile folders, for SYSTEM and the Administrators; no
// one else, and nothing inherited from the parent folder. A folder's entries
// pass on to what is later created inside it.
#pragma once

#include <windows.h>

#include <memory>

#include "common/error.h"

namespace tavrine::platform {

class PrivateSecurity {
 public:
  enum class Kind { File, Folder };

  // Fails only when the user's identity cannot be read from our token.
  static Result<PrivateSecurity> make(Kind kind);

  PSECURITY_DESCRIPTOR descriptor() const { return descriptor_.get(); }
  // For CreateDirectoryW and CreateFileW; valid while this object lives.
  SECURITY_ATTRIBUTES attributes() const { return {sizeof(SECURITY_ATTRIBUTES), descriptor_.get(), FALSE}; }

 private:
  struct LocalFreer {
    void operator()(void* memory) const { ::LocalFree(memory); }
  };
  explicit PrivateSecurity(PSECURITY_DESCRIPTOR descriptor) : descriptor_(descriptor) {}
  std::unique_ptr<void, LocalFreer> descriptor_;
};

}  // namespace tavrine::platform
