/* A host built for the MSVC ABI (clang --target=x86_64-pc-windows-msvc,
 * linked by lld-link) against korvane_c.dll: the kind of host the C interface
 * exists for. It uses no C run time at all, only the few KERNEL32 functions
 * declared here, so that it builds where no MSVC library is installed.
 *
 * It writes the library's log through the callback, one entry a line as
 * "<level>|<text>" ('\', line feed and carriage return escaped), on standard
 * output, and the outcome of init and the catalogue on standard error. */
#include "korvane/korvane_c.h"

typedef void* HANDLE;
__declspec(dllimport) HANDLE __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

#define STANDARD_OUTPUT ((unsigned long)-11)
#define STANDARD_ERROR ((unsigned long)-12)

static void Write(unsigned long stream, const char* text, size_t length) {
  unsigned long written = 0;
  WriteFile(GetStdHandle(stream), text, (unsigned long)length, &written, 0);
}

static void Text(unsigned long stream, const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  Write(stream, text, length);
}

static void Number(unsigned long stream, long long value) {
  char digits[24];
  int count = 0;
  unsigned long long magnitude = value < 0 ? 0ull - (unsigned long long)value : (unsigned long long)value;
  if (value < 0) Write(stream, "-", 1);
  do {
    digits[count++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count > 0) Write(stream, &digits[--count], 1);
}

static void KORVANE_C_CALL Entry(void* context, unsigned char level, const char* text, size_t length) {
  size_t i;
  (void)context;
  Number(STANDARD_OUTPUT, level);
  Write(STANDARD_OUTPUT, "|", 1);
  for (i = 0; i < length; ++i) {
    if (text[i] == '\\') {
      Write(STANDARD_OUTPUT, "\\\\", 2);
    } else if (text[i] == '\n') {
      Write(STANDARD_OUTPUT, "\\n", 2);
    } else if (text[i] == '\r') {
      Write(STANDARD_OUTPUT, "\\r", 2);
    } else {
      Write(STANDARD_OUTPUT, &text[i], 1);
    }
  }
  Write(STANDARD_OUTPUT, "\n", 1);
}

void mainCRTStartup(void) {
  char error[256];
  size_t count = 0;
  uint8_t win81 = 0;
  int32_t result;
  korvane_handle* handle;
  if (korvane_interface_version() != KORVANE_C_INTERFACE_VERSION) {
    Text(STANDARD_ERROR, "another interface version\n");
    ExitProcess(1);
  }
  handle = korvane_create();
  if (handle == 0 || korvane_set_logger(handle, Entry, 0) != KORVANE_OK) ExitProcess(1);
  result = korvane_init(handle, error, sizeof error, 0);
  Text(STANDARD_ERROR, "init: ");
  Number(STANDARD_ERROR, result);
  Text(STANDARD_ERROR, "\n");
  if (result != KORVANE_OK) {
    Text(STANDARD_ERROR, "error: ");
    Text(STANDARD_ERROR, error);
    Text(STANDARD_ERROR, "\n");
  } else if (korvane_catalogue(handle, &count, &win81, error, sizeof error, 0) == KORVANE_OK) {
    Text(STANDARD_ERROR, "catalogue: ");
    Number(STANDARD_ERROR, (long long)count);
    Text(STANDARD_ERROR, " record(s), windows 8.1 or later: ");
    Number(STANDARD_ERROR, win81);
    Text(STANDARD_ERROR, "\n");
  }
  korvane_destroy(handle);
  ExitProcess(0);
}
