// discovery.h on Windows (beside discovery_posix.cpp, which answers elsewhere).
// Installation discovery on Windows: Windows PowerShell names the installed
// Codex app package, the package holds the archive and the Codex executable,
// and the environment gives the Codex home and the app's web-storage profiles.
// Reads and asks only; nothing is changed.
#include <array>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "local_storage/store_location.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/process.h"
#include "windows_discovery/discovery.h"

namespace tavrine::discovery {
namespace {

constexpr std::string_view kNotInstalledText = "找不到已安装的官方 ChatGPT 或 Codex。请先运行 Tavrine 提供的安装程序。";
constexpr std::string_view kNoHomeText = "找不到当前 Windows 用户目录。";
constexpr std::string_view kNoAppDataText = "找不到 Codex 的 Windows 应用数据目录。";
constexpr std::string_view kNoLocalCacheText = "找不到 Codex 本地缓存。请先正常打开一次 Codex，再完全退出。";

constexpr std::string_view kPackageFamilyName = "OpenAI.Codex_2p2nqsd0c76g0";

// A stuck Appx service can keep PowerShell waiting for good; a sound query
// ends in seconds.
constexpr std::chrono::seconds kQueryTimeLimit{60};
// The answer is one short line of JSON. A PowerShell that prints without end
// is ended once it has printed this much, not at the time limit with our
// memory filled.
constexpr std::size_t kQueryOutputLimit = std::size_t{1} << 20;

// The package query, one statement per line. Status 21 means "not installed".
// Appx versions are strings of four numbers, so they are compared as
// [version] values: as text, "10.0.0.0" would sort below "9.0.0.0". The
// script holds no double quotation marks, which command lines treat specially.
constexpr std::string_view kPackageQuery =
    "$ErrorActionPreference='Stop'\n"
    "$package = Get-AppxPackage -Name 'OpenAI.Codex' | Where-Object { $_.PackageFamilyName -eq "
    "'OpenAI.Codex_2p2nqsd0c76g0' } | Sort-Object { [version]$_.Version } -Descending | Select-Object -First 1\n"
    "if ($null -eq $package) { exit 21 }\n"
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false\n"
    "$package | Select-Object InstallLocation, PackageFamilyName | ConvertTo-Json -Compress";

std::string join(std::string_view base, std::initializer_list<std::string_view> names) {
  std::string path(base);
  for (std::string_view name : names) path = platform::joinPath(path, name);
  return path;
}

// Any kind of file counts; a path whose status cannot be read is passed over.
bool exists(const std::string& path) {
  const auto type = platform::fileType(path, /*followLinks=*/true);
  return type && *type != platform::FileType::Missing;
}

std::string variable(std::string_view name) { return platform::environmentVariable(name).value_or(""); }

struct Package {
  std::string installLocation;
  std::string familyName;
};

// The installed package as PowerShell reports it, or nothing when it is not
// there, not the one we expect, or the query does not finish in time.
// PowerShell runs in a hidden console of its own: the script sets the output
// encoding, which would otherwise change the code page of the user's console.
// It runs in the system folder, not in ours (often Downloads), where Windows
// would look for any DLL it loads that the system folders lack.
std::optional<Package> queryPackage(const std::string& systemRoot) {
  const std::string system32 = platform::joinPath(systemRoot, "System32");
  const std::string powershell = join(system32, {"WindowsPowerShell", "v1.0", "powershell.exe"});
  const auto run =
      platform::runAndCapture(powershell, {"-NoProfile", "-NonInteractive", "-Command", std::string(kPackageQuery)},
                              {.environment = {},
                               .timeLimit = kQueryTimeLimit,
                               .workingDirectory = system32,
                               .outputLimit = kQueryOutputLimit});
  if (!run || run->exitStatus != 0) return std::nullopt;

  const auto fields = json::parseFields(run->output);
  if (!fields) return std::nullopt;
  const auto text = [&](std::string_view name) -> std::optional<std::string> {
    const auto member = fields->find(name);
    if (member == fields->end() || json::kindOf(member->second) != json::Kind::String) return std::nullopt;
    auto decoded = json::decodeString(member->second);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
  };
  auto location = text("InstallLocation");
  auto family = text("PackageFamilyName");
  if (!location || !family || !platform::isAbsolutePath(*location) || *family != kPackageFamilyName)
    return std::nullopt;
  return Package{std::move(*location), std::move(*family)};
}

// The profiles among the app's candidate locations under which Local Storage
// databases lie, joined with ";".
Result<std::string> findProfiles(std::string_view familyName) {
  const std::string localAppData = variable("LOCALAPPDATA");
  const std::string appData = variable("APPDATA");
  if (!platform::isAbsolutePath(localAppData) || !platform::isAbsolutePath(appData))
    return fail(std::string(kNoAppDataText));

  const std::string packaged = join(localAppData, {"Packages", familyName, "LocalCache", "Roaming", "Codex"});
  const std::array<std::string, 4> candidates = {
      join(packaged, {"web", "Codex"}),
      packaged,
      join(appData, {"Codex", "web", "Codex"}),
      join(appData, {"Codex"}),
  };
  std::string storeList;
  for (const std::string& candidate : candidates) {
    if (local_storage::locateStorages(candidate).empty()) continue;
    if (!storeList.empty()) storeList += ';';
    storeList += candidate;
  }
  return storeList;
}

}  // namespace

Result<Operands> windowsPaths() {
  const std::string systemRoot = variable("SystemRoot");
  if (!platform::isAbsolutePath(systemRoot)) return fail(std::string(kNotInstalledText));
  const auto package = queryPackage(systemRoot);
  if (!package) return fail(std::string(kNotInstalledText));

  const std::string resources = join(package->installLocation, {"app", "resources"});
  Operands operands;
  operands.packageArchive = platform::joinPath(resources, "app.asar");
  if (const std::string cli = join(resources, {"codex-cli", "bin", "codex.exe"}); exists(cli)) {
    operands.codexExecutable = cli;
  } else if (const std::string bundled = platform::joinPath(resources, "codex.exe"); exists(bundled)) {
    operands.codexExecutable = bundled;
  } else {
    return fail(std::string(kNotInstalledText));
  }

  const auto home = platform::homeDirectory();
  if (!home) return fail(std::string(kNoHomeText));
  operands.codexHome = variable("CODEX_HOME");
  if (operands.codexHome.empty()) operands.codexHome = platform::joinPath(*home, ".codex");

  operands.storeList = variable("CODEX_ELECTRON_USER_DATA_PATH");
  if (operands.storeList.empty()) {
    auto profiles = findProfiles(package->familyName);
    if (!profiles) return std::unexpected(profiles.error());
    operands.storeList = std::move(*profiles);
  }
  if (operands.storeList.empty()) return fail(std::string(kNoLocalCacheText));
  return operands;
}

}  // namespace tavrine::discovery
