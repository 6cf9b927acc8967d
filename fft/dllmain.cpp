// Kept apart from the transform code so that <windows.h>, and the min and
// max macros it defines without NOMINMAX, never meet the standard headers.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

// Loading does nothing of the library's own beyond static initialisation.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
