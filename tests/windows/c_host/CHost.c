/* A plain C host of korvane_c.dll: no C++ runtime, the DLL alone beside it.
 *
 *   korvane_c_host log    the library's log through the callback, one entry
 *                         a line as "<level>|<text>" ('\', line feed and
 *                         carriage return escaped), on standard output;
 *                         the outcome of init and the catalogue on standard
 *                         error
 *   korvane_c_host sta    init from a thread in a single-threaded apartment
 *   korvane_c_host init   init; its result code and error text
 *   korvane_c_host ops    init, then on the first firmware module of the
 *                         catalogue: a block written and read back, a read
 *                         of the wrong size, the module switched off and on
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

#include "korvane/korvane_c.h"

static void KORVANE_C_CALL WriteEntry(void* context, unsigned char level, const char* text, size_t length) {
  FILE* out = (FILE*)context;
  size_t i;
  fprintf(out, "%u|", (unsigned)level);
  for (i = 0; i < length; ++i) {
    switch (text[i]) {
      case '\\': fputs("\\\\", out); break;
      case '\n': fputs("\\n", out); break;
      case '\r': fputs("\\r", out); break;
      default: fputc(text[i], out);
    }
  }
  fputc('\n', out);
}

/* Init, then its outcome and, after a success, the catalogue's size. */
static int InitAndReport(korvane_handle* handle, FILE* report) {
  char error[256] = "";
  size_t needed = 0;
  size_t count = 0;
  uint8_t win81 = 0;
  int32_t result = korvane_init(handle, error, sizeof error, &needed);
  fprintf(report, "init: %d\n", (int)result);
  if (result != KORVANE_OK) {
    fprintf(report, "error: %s\n", error);
    fprintf(report, "needed: %u\n", (unsigned)needed);
    return 0;
  }
  result = korvane_catalogue(handle, &count, &win81, error, sizeof error, NULL);
  if (result != KORVANE_OK) {
    fprintf(report, "catalogue failed: %d %s\n", (int)result, error);
    return 1;
  }
  fprintf(report, "catalogue: %u record(s), windows 8.1 or later: %u\n", (unsigned)count, (unsigned)win81);
  return 0;
}

/* Each step's result code, and its error text or what it read. */
static int Operations(korvane_handle* handle) {
  char error[256] = "";
  uint8_t block[16];
  uint8_t back[16];
  uint8_t status = 2;
  size_t count = 0;
  size_t i;
  korvane_module module;
  const char* path = NULL;
  int32_t result;
  for (i = 0; i < sizeof block; ++i) block[i] = (uint8_t)(i * 0x11);
  if (korvane_init(handle, error, sizeof error, NULL) != KORVANE_OK ||
      korvane_catalogue(handle, &count, NULL, error, sizeof error, NULL) != KORVANE_OK) {
    printf("init failed: %s\n", error);
    return 1;
  }
  for (i = 0; i < count && path == NULL; ++i) {
    if (korvane_catalogue_module(handle, i, &module, error, sizeof error, NULL) == KORVANE_OK &&
        module.location == KORVANE_LOCATION_FW && module.path.data != NULL) {
      path = module.path.data;
    }
  }
  if (path == NULL) {
    printf("no firmware module with a path\n");
    return 1;
  }
  printf("module: %s\n", path);
  result = korvane_set_parameters(handle, path, "12", block, sizeof block, error, sizeof error, NULL);
  printf("set 16 byte(s): %d\n", (int)result);
  result = korvane_get_parameters(handle, path, "12", back, sizeof back, error, sizeof error, NULL);
  printf("get 16 byte(s): %d ", (int)result);
  for (i = 0; i < sizeof back; ++i) printf("%02x", back[i]);
  printf("\n");
  result = korvane_get_parameters(handle, path, "12", back, 8, error, sizeof error, NULL);
  printf("get 8 byte(s): %d %s\n", (int)result, error);
  result = korvane_set_module_status(handle, path, 0, error, sizeof error, NULL);
  printf("off: %d, ", (int)result);
  result = korvane_get_module_status(handle, path, &status, error, sizeof error, NULL);
  printf("status: %d %u\n", (int)result, (unsigned)status);
  result = korvane_set_module_status(handle, path, 1, error, sizeof error, NULL);
  printf("on: %d, ", (int)result);
  result = korvane_get_module_status(handle, path, &status, error, sizeof error, NULL);
  printf("status: %d %u\n", (int)result, (unsigned)status);
  return 0;
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  korvane_handle* handle;
  int status;
  HRESULT apartment = S_FALSE;

  /* Lines end in a line feed alone, as the expected files hold them. */
  _setmode(_fileno(stdout), _O_BINARY);
  if (korvane_interface_version() != KORVANE_C_INTERFACE_VERSION) {
    fprintf(stderr, "interface version %u, built against %u\n", (unsigned)korvane_interface_version(),
            (unsigned)KORVANE_C_INTERFACE_VERSION);
    return 1;
  }
  if (strcmp(mode, "sta") == 0) {
    apartment = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    if (apartment != S_OK) {
      fprintf(stderr, "CoInitializeEx: 0x%08lx\n", (unsigned long)apartment);
      return 1;
    }
  } else if (strcmp(mode, "log") != 0 && strcmp(mode, "init") != 0 && strcmp(mode, "ops") != 0) {
    fprintf(stderr, "usage: korvane_c_host log|sta|init|ops\n");
    return 2;
  }
  handle = korvane_create();
  if (handle == NULL) {
    fprintf(stderr, "korvane_create failed\n");
    return 1;
  }
  if (strcmp(mode, "log") == 0 && korvane_set_logger(handle, WriteEntry, stdout) != KORVANE_OK) {
    fprintf(stderr, "korvane_set_logger failed\n");
    return 1;
  }
  if (strcmp(mode, "ops") == 0) {
    status = Operations(handle);
  } else {
    status = InitAndReport(handle, strcmp(mode, "log") == 0 ? stderr : stdout);
  }
  korvane_destroy(handle);
  if (apartment == S_OK) CoUninitialize();
  return status;
}
