// Stores on file systems that refuse writes: a store directory mounted
// read-only, and a store on a small tmpfs filled to leave 0 to 320 KiB free.
// Each run ends with success or one of the program's texts and leaves the
// store's content as a run may; a write that fails ends the run before any
// later store and before the configuration. Linux only: it needs the right to mount,
// and is skipped, saying why, where the machine does not give it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "reliability/mount_point.h"
#include "reliability/store_runs.h"

namespace tavrine::test {
namespace {

std::string storeBelow(const std::string& profile) { return profile + "/Default/Local Storage/leveldb"; }

TEST(UnwritableStore, AReadOnlyStoreIsRefusedUntouchedAndTheNextStoreIsStillEdited) {
  SampleInstallation sample;
  sample.addAsar();
  sample.addFakeScript();
  const std::string locked = sample.profile("ReadOnly");
  writeLayeredStore(storeBelow(locked), sampleEntries());
  writeLayeredStore(sample.store(), sampleEntries(20));
  const auto filesBefore = storeFiles(storeBelow(locked));
  const Snapshot before = snapshot(storeBelow(locked));

  const MountPoint mount = MountPoint::readOnlyBind(storeBelow(locked));
  if (!mount.ok()) GTEST_SKIP() << "cannot mount the store read-only here (" << mount.error() << ")";

  EXPECT_EQ(applyOn(sample, locked), kSaysCannotOpen);
  EXPECT_EQ(applyOn(sample, locked + ";" + sample.profile()), "");
  EXPECT_EQ(storeFiles(storeBelow(locked)), filesBefore);
  EXPECT_EQ(snapshot(storeBelow(locked)).entries, before.entries);
  EXPECT_EQ(judge(sampleEntries(20), snapshot(sample.store()).entries, "the writable store"), RecordState::New);
  EXPECT_NE(readFile(sample.home() + "/received.log").find("config/batchWrite"), std::string::npos);
}

TEST(UnwritableStore, AFullDiskAtEveryStageOfTheRun) {
  // Records of 64 KiB each, so that the batch needs more room than the open.
  const Entries entries = sampleEntries(200, 64 * 1024);
  constexpr std::uintmax_t kStep = 8 * 1024;
  Tally tally;
  int failedWritesLeftOld = 0;
  for (std::uintmax_t free = 0; free <= 40 * kStep; free += kStep) {
    const std::string where = std::to_string(free / 1024) + " KiB free";
    SampleInstallation sample;
    sample.addAsar();
    sample.addFakeScript();
    const std::string disk = sample.path("disk");
    std::filesystem::create_directories(fsPath(disk));
    const MountPoint mount = MountPoint::tmpfs(disk, 2 * 1024 * 1024);
    if (!mount.ok()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << mount.error() << ")";
    writeLayeredStore(storeBelow(disk), entries);
    ASSERT_TRUE(fillLeaving(disk, free)) << where;
    const Snapshot before = snapshot(storeBelow(disk));
    ASSERT_TRUE(before.complete) << where;

    const std::string outcome = applyOn(sample, disk);
    tally.add(outcome);
    EXPECT_TRUE(isStoreOutcome(outcome)) << where << ": " << outcome;
    const Snapshot after = snapshot(storeBelow(disk));
    ASSERT_TRUE(after.complete) << where << ": the run left a store that cannot be read whole";
    const auto state = judge(before.entries, after.entries, where);
    if (outcome.empty()) {
      EXPECT_EQ(state, RecordState::New) << where;
    } else if (outcome != kSaysWriteFailed) {
      EXPECT_EQ(state, RecordState::Old) << where;
    } else if (state == RecordState::Old) {
      ++failedWritesLeftOld;
    }
  }
  std::cout << "full disk: " << tally.runs() << " runs\n"
            << tally.summary() << "  (" << failedWritesLeftOld
            << " of the failed writes left every record old, the rest all new)\n";
}

// The first store opens on a full disk and its write fails; the second one
// would take its edit. The run ends there: the second store and the Codex
// configuration stay as they were, and Codex is never started.
TEST(UnwritableStore, AFailedWriteEndsTheRunBeforeTheNextStoreAndTheConfiguration) {
  SampleInstallation sample;
  sample.addAsar();
  sample.addFakeScript();
  const std::string disk = sample.path("disk");
  std::filesystem::create_directories(fsPath(disk));
  const MountPoint mount = MountPoint::tmpfs(disk, 2 * 1024 * 1024);
  if (!mount.ok()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << mount.error() << ")";
  // All in a table and the log empty, so that the open needs a page or two
  // for its manifest, while the batch needs two records of 64 KiB and more.
  ASSERT_TRUE(writeStore(storeBelow(disk), sampleEntries(20, 64 * 1024), /*compact=*/true));
  ASSERT_TRUE(fillLeaving(disk, 48 * 1024));
  writeLayeredStore(sample.store(), sampleEntries(20));
  const auto secondBefore = storeFiles(sample.store());
  const std::string config = "# 用户自己的配置\nmodel = \"o3\"\n";
  writeFile(sample.config(), config);

  EXPECT_EQ(applyOn(sample, disk + ";" + sample.profile()), kSaysWriteFailed)
      << "the first store opens, its write fails, and that ends the run";
  EXPECT_TRUE(storeFiles(sample.store()) == secondBefore) << "the second store was changed";
  EXPECT_EQ(readFile(sample.config()), config);
  EXPECT_FALSE(std::filesystem::exists(fsPath(sample.home() + "/environment.txt"))) << "Codex was started";
}

}  // namespace
}  // namespace tavrine::test
