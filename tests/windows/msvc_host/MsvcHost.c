/* A host built for the MSVC ABI (clang --target=x86_64-pc-windows-msvc,
 * linked by lld-link) against korvane_c.dll: the kind of host the C interface
 * exists for. It uses no C run time at all, only the few KERNEL32 functions
 * declared here, so that it builds where no MSVC library is installed.
 *
 * It writes the library's log through the callback, one entry a line as
 * "<level>|<text>" ('\', line feed and carriage return escaped), on standard
 * output, and the outcome of init and the catalogue on standard error.
 * Given "ops" as its last word, it works on the first firmware module of the
 * catalogue instead, as the mingw-built C host's ops mode does, and writes
 * the same lines. */
#include "korvane/korvane_c.h"

typedef void* HANDLE;
__declspec(dllimport) HANDLE __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) const char* __stdcall GetCommandLineA(void);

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

static void Hex(unsigned long stream, const uint8_t* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  size_t i;
  for (i = 0; i < size; ++i) {
    Write(stream, &digits[bytes[i] >> 4], 1);
    Write(stream, &digits[bytes[i] & 0xF], 1);
  }
}

/* Whether the command line's last word is `word`. */
static int LastWordIs(const char* word) {
  const char* line = GetCommandLineA();
  size_t length = 0;
  size_t size = 0;
  while (line[length] != '\0') ++length;
  while (length > 0 && line[length - 1] == ' ') --length;
  while (word[size] != '\0') ++size;
  if (length < size + 1 || line[length - size - 1] != ' ') return 0;
  for (length -= size; size > 0; --size) {
    if (line[length + size - 1] != word[size - 1]) return 0;
  }
  return 1;
}

static void Result(const char* what, int32_t result) {
  Text(STANDARD_OUTPUT, what);
  Number(STANDARD_OUTPUT, result);
}

static void Operations(korvane_handle* handle) {
  char error[256];
  uint8_t block[16];
  uint8_t back[16];
  uint8_t status = 2;
  size_t count = 0;
  size_t i;
  korvane_module module;
  const char* path = 0;
  for (i = 0; i < sizeof block; ++i) block[i] = (uint8_t)(i * 0x11);
  if (korvane_init(handle, error, sizeof error, 0) != KORVANE_OK ||
      korvane_catalogue(handle, &count, 0, error, sizeof error, 0) != KORVANE_OK) {
    Text(STANDARD_OUTPUT, "init failed\n");
    ExitProcess(1);
  }
  for (i = 0; i < count && path == 0; ++i) {
    if (korvane_catalogue_module(handle, i, &module, error, sizeof error, 0) == KORVANE_OK &&
        module.location == KORVANE_LOCATION_FW && module.path.data != 0) {
      path = module.path.data;
    }
  }
  if (path == 0) {
    Text(STANDARD_OUTPUT, "no firmware module with a path\n");
    ExitProcess(1);
  }
  Text(STANDARD_OUTPUT, "module: ");
  Text(STANDARD_OUTPUT, path);
  Result("\nset 16 byte(s): ", korvane_set_parameters(handle, path, "12", block, sizeof block, error, sizeof error, 0));
  Result("\nget 16 byte(s): ", korvane_get_parameters(handle, path, "12", back, sizeof back, error, sizeof error, 0));
  Text(STANDARD_OUTPUT, " ");
  Hex(STANDARD_OUTPUT, back, sizeof back);
  Result("\nget 8 byte(s): ", korvane_get_parameters(handle, path, "12", back, 8, error, sizeof error, 0));
  Text(STANDARD_OUTPUT, " ");
  Text(STANDARD_OUTPUT, error);
  Result("\noff: ", korvane_set_module_status(handle, path, 0, error, sizeof error, 0));
  Result(", status: ", korvane_get_module_status(handle, path, &status, error, sizeof error, 0));
  Result(" ", status);
  Result("\non: ", korvane_set_module_status(handle, path, 1, error, sizeof error, 0));
  Result(", status: ", korvane_get_module_status(handle, path, &status, error, sizeof error, 0));
  Result(" ", status);
  Text(STANDARD_OUTPUT, "\n");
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
  if (handle != 0 && LastWordIs("ops")) {
    Operations(handle);
    korvane_destroy(handle);
    ExitProcess(0);
  }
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
