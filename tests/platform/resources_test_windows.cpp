// What the platform calls take from Windows they give back: run many times,
// they leave no more handles open in this process and no more blocks in use on
// its heap than they found. The handles are counted from the system's list of
// handles (wine keeps no per-process count); the heap is walked.
#include <windows.h>
// after windows.h, which it needs
#include <winternl.h>

#include <gtest/gtest.h>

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

// The entries of SystemHandleInformation (class 16), as Windows lays them out.
struct HandleEntry {
  USHORT process;
  USHORT backTrace;
  UCHAR type;
  UCHAR attributes;
  USHORT value;
  PVOID object;
  ULONG access;
};
struct HandleTable {
  ULONG count;
  HandleEntry entries[1];
};

long ourHandles() {
  std::vector<char> buffer(1 << 20);
  ULONG length = 0;
  NTSTATUS status;
  constexpr NTSTATUS kTooSmall = static_cast<NTSTATUS>(0xC0000004L);
  while ((status = ::NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(16), buffer.data(),
                                              static_cast<ULONG>(buffer.size()), &length)) == kTooSmall)
    buffer.resize(buffer.size() * 2);
  if (status != 0) return -1;
  const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
  long count = 0;
  for (ULONG i = 0; i < table->count; ++i)
    if (table->entries[i].process == static_cast<USHORT>(::GetCurrentProcessId())) ++count;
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
    ASSERT_GE(handles, 0) << "the system's list of handles cannot be read";
    const std::size_t heap = heapInUse();
    for (int i = 0; i < kRuns; ++i) c.call();
    EXPECT_LT(ourHandles(), handles + kRuns / 4) << kRuns << " runs; " << handles << " handles before";
    EXPECT_LT(heapInUse(), heap + 64 * 1024) << kRuns << " runs; " << heap << " bytes in use before";
  }
}

}  // namespace
}  // namespace tavrine::platform
