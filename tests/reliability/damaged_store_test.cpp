// Stores damaged in each of their files (CURRENT, the MANIFEST, the log, a
// table): a byte flipped or the file cut short at chosen places. Every run
// ends with success or one of the program's texts, never a crash, and leaves
// the content that LevelDB can read of the store as a run may leave it. A
// store that the engine's integrity checks refuse to open is refused with the
// open failure and keeps every file as it was, even where a forgiving open
// would have dropped the damaged records and gone on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "reliability/store_runs.h"
#include "support/fake_report.h"

namespace tavrine::test {
namespace {

enum class Harm { Flip, Truncate };

struct Damage {
  std::string file;  // CURRENT, MANIFEST, log or table
  Harm harm;
  std::uintmax_t at;  // the byte flipped, or the length cut to
};

std::string fileOfKind(const std::string& store, const std::string& kind) {
  for (const auto& entry : std::filesystem::directory_iterator(fsPath(store))) {
    const std::string name = entry.path().filename().string();
    if ((kind == "CURRENT" && name == "CURRENT") || (kind == "MANIFEST" && name.starts_with("MANIFEST-")) ||
        (kind == "log" && name.ends_with(".log")) || (kind == "table" && name.ends_with(".ldb")))
      return utf8Path(entry.path());
  }
  return {};
}

void inflict(const std::string& path, const Damage& damage) {
  if (damage.harm == Harm::Truncate) {
    std::filesystem::resize_file(fsPath(path), damage.at);
    return;
  }
  std::string bytes = readFile(path);
  bytes[damage.at] = static_cast<char>(~bytes[damage.at]);
  writeFile(path, bytes);
}

// 16 flips spread over the file (every byte of a short one) and four cuts.
std::vector<Damage> damagesOf(const std::string& kind, std::uintmax_t size) {
  std::vector<Damage> damages;
  const std::uintmax_t flips = std::min<std::uintmax_t>(size, 16);
  for (std::uintmax_t i = 0; i < flips; ++i)
    damages.push_back({kind, Harm::Flip, flips < 2 ? 0 : i * (size - 1) / (flips - 1)});
  for (const std::uintmax_t length : {std::uintmax_t{0}, std::uintmax_t{1}, size / 2, size - 1})
    damages.push_back({kind, Harm::Truncate, length});
  return damages;
}

TEST(DamagedStore, EveryFileFlippedOrCutShort) {
  const TempDir templates("damaged-template");
  const std::string pristine = templates.path("leveldb");
  writeLayeredStore(pristine, sampleEntries());
  const Snapshot original = snapshot(pristine);
  ASSERT_TRUE(original.complete);

  std::map<std::string, Tally> tallies;  // by file and harm
  int unreadable = 0;
  std::map<std::string, int> lostToDamage;          // keys of the undamaged store that the damage made unreadable
  std::map<std::string, int> refusedByChecksAlone;  // damages that only a paranoid open refuses
  for (const std::string kind : {"CURRENT", "MANIFEST", "log", "table"}) {
    const std::string file = fileOfKind(pristine, kind);
    ASSERT_FALSE(file.empty()) << "the template store has no " << kind << " file";
    const auto name = fsPath(file).filename();
    for (const Damage& damage : damagesOf(kind, std::filesystem::file_size(fsPath(file)))) {
      const std::string category = kind + (damage.harm == Harm::Flip ? " flipped" : " cut short");
      const std::string where =
          kind + (damage.harm == Harm::Flip ? " flipped at " : " cut to ") + std::to_string(damage.at);
      SampleInstallation sample;
      sample.addAsar();
      sample.addFakeScript();
      std::filesystem::create_directories(fsPath(sample.store()).parent_path());
      std::filesystem::copy(fsPath(pristine), fsPath(sample.store()), std::filesystem::copy_options::recursive);
      inflict(utf8Path(fsPath(sample.store()) / name), damage);
      const Snapshot before = snapshot(sample.store());
      const bool checksPass = snapshot(sample.store(), /*paranoid=*/true).opened;
      if (before.opened && !checksPass) ++refusedByChecksAlone[category];
      const auto filesBefore = storeFiles(sample.store());

      const auto start = std::chrono::steady_clock::now();
      const std::string outcome = applyOn(sample, sample.profile());
      const auto took = std::chrono::steady_clock::now() - start;
      tallies[category].add(outcome);
      EXPECT_TRUE(isStoreOutcome(outcome)) << where << ": " << outcome << "\n" << fakeReport(sample.home(), took);

      const Snapshot after = snapshot(sample.store());
      for (const auto& [key, value] : original.entries)
        if (!before.entries.contains(key)) ++lostToDamage[category];
      if (!checksPass) {
        EXPECT_EQ(outcome, kSaysCannotOpen) << where << ": the integrity checks fail";
      }
      if (!checksPass || outcome == kSaysCannotOpen) {
        // A store the run cannot open keeps its files as they were.
        const auto filesAfter = storeFiles(sample.store());
        for (const auto& [file, bytes] : filesBefore)
          EXPECT_TRUE(filesAfter.contains(file) && filesAfter.at(file) == bytes) << where << ": " << file << " changed";
        EXPECT_EQ(filesAfter.size(), filesBefore.size()) << where << ": files were added";
      }
      if (!before.opened) {
        EXPECT_NE(outcome, "") << where;
        ++unreadable;
        continue;
      }
      ASSERT_TRUE(after.opened) << where << ": the run left a store that no longer opens";
      const auto state = judge(before.entries, after.entries, where);
      if (outcome.empty()) {
        EXPECT_EQ(state, RecordState::New) << where;
      } else if (outcome != kSaysWriteFailed) {
        EXPECT_EQ(state, RecordState::Old) << where;
      }
    }
  }
  // Without such damages the sweep could not tell whether the store is opened
  // with the checks on. (LevelDB checks the manifest's records whatever the
  // setting, so only the log gives them.)
  EXPECT_GT(refusedByChecksAlone["log flipped"], 0);
  std::cout << "damaged stores (" << unreadable << " runs on stores that no open can read):\n";
  for (const auto& [what, tally] : tallies)
    std::cout << what << ": " << tally.runs() << " runs, " << lostToDamage[what]
              << " keys already unreadable to LevelDB before the run (the damage itself); "
              << (::testing::Test::HasFailure() ? "see the failures above" : "none lost by a run") << "\n"
              << "  " << refusedByChecksAlone[what] << " refused by the integrity checks alone\n"
              << tally.summary();
}

}  // namespace
}  // namespace tavrine::test
