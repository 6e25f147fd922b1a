// bcryptprimitives.dll for the tests' own wine prefix, never shipped: wine 8
// lacks the DLL, whose one function that the Windows build of the Codex CLI
// imports is ProcessPrng. It also mends wine 8's UnlockFile error code for
// the program that loads it (see below).
#include <windows.h>

// RtlGenRandom, by its exported name.
BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

__declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T length) {
  while (length > 0) {
    const ULONG chunk = length > 0x40000000 ? 0x40000000 : (ULONG)length;
    if (!SystemFunction036(data, chunk)) return FALSE;
    data += chunk;
    length -= chunk;
  }
  return TRUE;
}

// Unlocking a range that holds no lock fails on Windows with ERROR_NOT_LOCKED,
// under wine 8 with ERROR_LOCK_VIOLATION. Rust's File::unlock unlocks twice and
// accepts only ERROR_NOT_LOCKED from the second call, so codex.exe stops at
// start ("Lock violation") whenever it creates CODEX_HOME\installation_id.
static BOOL notLocked(BOOL done) {
  if (!done && GetLastError() == ERROR_LOCK_VIOLATION) SetLastError(ERROR_NOT_LOCKED);
  return done;
}

static BOOL WINAPI unlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh) {
  return notLocked(UnlockFile(file, offsetLow, offsetHigh, lengthLow, lengthHigh));
}

static BOOL WINAPI unlockFileEx(HANDLE file, DWORD reserved, DWORD lengthLow, DWORD lengthHigh,
                                LPOVERLAPPED overlapped) {
  return notLocked(UnlockFileEx(file, reserved, lengthLow, lengthHigh, overlapped));
}

static void setEntry(ULONG_PTR* entry, ULONG_PTR value) {
  DWORD old = 0;
  if (!VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &old)) return;
  *entry = value;
  VirtualProtect(entry, sizeof *entry, old, &old);
}

// Points the main program's imports of UnlockFile and UnlockFileEx, from
// whichever DLL it names, at the wrappers above, which call the real ones
// through this DLL's own imports. The loader has filled the program's import
// table before it calls DllMain.
static void redirectUnlocks(void) {
  BYTE* base = (BYTE*)GetModuleHandleW(NULL);
  const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY* imports = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports->Size == 0) return;
  for (const IMAGE_IMPORT_DESCRIPTOR* dll = (const IMAGE_IMPORT_DESCRIPTOR*)(base + imports->VirtualAddress);
       dll->Name != 0; ++dll) {
    if (dll->OriginalFirstThunk == 0) continue;  // no names to go by
    const IMAGE_THUNK_DATA* names = (const IMAGE_THUNK_DATA*)(base + dll->OriginalFirstThunk);
    IMAGE_THUNK_DATA* slots = (IMAGE_THUNK_DATA*)(base + dll->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const char* name = (const char*)((const IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData))->Name;
      if (lstrcmpA(name, "UnlockFile") == 0) setEntry(&slots->u1.Function, (ULONG_PTR)unlockFile);
      if (lstrcmpA(name, "UnlockFileEx") == 0) setEntry(&slots->u1.Function, (ULONG_PTR)unlockFileEx);
    }
  }
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) redirectUnlocks();
  return TRUE;
}
