// What the fake app-server of tests/fakes saw in its working folder (the Codex
// home): its own log of events with their times ("fake.log") and every line it
// received ("received.log"), for the message of a failed check.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/temp_dir.h"
#include "support/wall_clock.h"

namespace tavrine::test {

// Each line of `text` indented, the last one closed with a line feed.
inline std::string indented(const std::string& text, const std::string& indent) {
  std::string out;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    if (line.size() > 300) line = line.substr(0, 300) + "... (" + std::to_string(line.size()) + " bytes)";
    out += indent + line + "\n";
    begin = end + 1;
  }
  return out;
}

inline std::string fakeReport(const std::string& home) {
  std::string text = "    the fake app-server in " + home + ":\n";
  const auto file = [&](const std::string& name, const std::string& absent) {
    const std::string path = home + "/" + name;
    std::error_code unreadable;  // a path too long to look at, say: reported as absent
    if (!std::filesystem::exists(fsPath(path), unreadable)) {
      text += "      no " + name + " (" + absent + ")\n";
      return;
    }
    const std::string content = readFile(path);
    text += "      " + name + (content.empty() ? " is empty\n" : ":\n" + indented(content, "        "));
  };
  file("fake.log", "no app-server of the tests started there");
  file("received.log", "none read a line there");
  return text;
}

// fakeReport() with the time a conversation took, for checks on in-process conversations.
inline std::string fakeReport(const std::string& home, std::chrono::steady_clock::duration took) {
  return "    took " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms\n" +
         fakeReport(home);
}

}  // namespace tavrine::test
