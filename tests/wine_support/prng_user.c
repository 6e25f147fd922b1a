// A program that imports the tests' bcryptprimitives.dll, as codex.exe does.
#include <windows.h>

BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T length);

int main(void) {
  BYTE bytes[16];
  return ProcessPrng(bytes, sizeof bytes) ? 0 : 1;
}
