// Runs a program of ours as a user would start it and collects what it said:
// its exit status, its standard output and its standard error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/process_testing.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tavrine::test {

struct ProgramRun {
  std::optional<int> status;
  std::string out;
  std::string err;
};

// `scratch` is a folder for the standard-error file.
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const TempDir& scratch, const std::vector<std::string>& environment = {}) {
  const std::string errorFile = scratch.path("stderr.txt");
  std::filesystem::remove(fsPath(errorFile));
  ProgramRun run;
  platform::ChildOptions options{program, arguments, {}, environment};
  auto child = platform::startChildWithErrorFile(options, errorFile);
  if (!child) {
    run.err = "<could not start " + program + ": " + child.error().text + ">";
    return run;
  }
  child->closeInput();
  char buffer[4096];
  for (auto n = child->read(buffer); n && *n > 0; n = child->read(buffer)) run.out.append(buffer, *n);
  run.status = child->wait();
  run.err = readFile(errorFile);
  return run;
}

}  // namespace tavrine::test
