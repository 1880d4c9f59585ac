// The DLL's entry routine. There is no class library to register with, so every
// notification does nothing and reports success: the port table is not touched, no port
// is opened, and a channel left open at unload stays open until the process ends.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
