// What the platform calls take from Windows they give back: run many times,
// they leave no more handles open in this process and no more blocks in use on
// its heap than they found. The handles are counted by asking after each
// handle value (wine keeps no per-process count); the heap is walked.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/private_security_windows.h"
#include "platform/unique_handle_windows.h"
#include "support/temp_dir.h"

namespace tavrine::platform {
namespace {

// The handles open in this process, found by asking after each handle value
// in turn: handles are given out lowest free value first, so the open ones lie
// below the first long run of values that name nothing. (Not the system's list
// of every process's handles: wine 8's server, asked for it while a process
// beside this one is starting and has no handle yet, reads past the end of
// that process's empty table and crashes, and every program of the prefix
// ends with it.)
long ourHandles() {
  constexpr int kEnd = 1024;  // values in a row that name no handle: past the last one
  long count = 0;
  int unused = 0;
  for (std::uintptr_t value = 4; unused < kEnd; value += 4) {
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      unused = 0;
    } else {
      ++unused;
    }
  }
  return count;
}

// Bytes of the blocks in use on the process heap.
std::size_t heapInUse() {
  const HANDLE heap = ::GetProcessHeap();
  std::size_t total = 0;
  ::HeapLock(heap);
  PROCESS_HEAP_ENTRY entry{};
  while (::HeapWalk(heap, &entry))
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
  ::HeapUnlock(heap);
  return total;
}

TEST(Resources, CallsRunManyTimesGiveBackTheirHandlesAndHeapBlocks) {
  const test::TempDir temp{test::kUserLikeName};
  int round = 0;
  const struct {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"the access list of a folder", [] { EXPECT_TRUE(PrivateSecurity::make(PrivateSecurity::Kind::Folder)); }},
      {"the access list of a file", [] { EXPECT_TRUE(PrivateSecurity::make(PrivateSecurity::Kind::File)); }},
      {"the environment's entries", [] { EXPECT_FALSE(environmentEntries().empty()); }},
      {"a handle moved over another, then reset",
       [] {
         UniqueHandle held(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
         held = UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
         EXPECT_TRUE(held);
         held.reset();
         EXPECT_FALSE(held) << "a reset handle still holds its old value, which its end would close again";
       }},
      {"a created folder and file",
       [&] {
         const std::string folder = joinPath(temp.path(), "目录 " + std::to_string(++round));
         EXPECT_TRUE(createDirectories(folder));
         EXPECT_TRUE(createEmptyFile(joinPath(folder, "config.toml")));
       }},
  };
  constexpr int kRuns = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.call();  // anything made once, on the first call, is made now
    const long handles = ourHandles();
    ASSERT_GT(handles, 0) << "no open handle found in this process";
    const std::size_t heap = heapInUse();
    for (int i = 0; i < kRuns; ++i) c.call();
    EXPECT_LT(ourHandles(), handles + kRuns / 4) << kRuns << " runs; " << handles << " handles before";
    EXPECT_LT(heapInUse(), heap + 64 * 1024) << kRuns << " runs; " << heap << " bytes in use before";
  }
}

}  // namespace
}  // namespace tavrine::platform
