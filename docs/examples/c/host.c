/* A C host of korvane_c: lists the modules with their paths, then reads
 * the first firmware module's status. */
#include <korvane/korvane_c.h>
#include <stdio.h>

static void KORVANE_C_CALL ShowErrors(void* context, unsigned char level, const char* text, size_t length) {
  (void)context;
  if (level == KORVANE_LOG_ERROR) fprintf(stderr, "korvane: %.*s\n", (int)length, text);
}

int main(void) {
  char error[1024];
  size_t count = 0;
  size_t i;
  const char* firmware = NULL;
  uint8_t on = 0;
  korvane_handle* k = korvane_create();
  if (k == NULL) return 1;
  korvane_set_logger(k, ShowErrors, NULL);
  if (korvane_init(k, error, sizeof error, NULL) != KORVANE_OK ||
      korvane_catalogue(k, &count, NULL, error, sizeof error, NULL) != KORVANE_OK) {
    fprintf(stderr, "%s\n", error);
    korvane_destroy(k);
    return 1;
  }
  printf("%u module(s)\n", (unsigned)count);
  for (i = 0; i < count; ++i) {
    korvane_module m;
    korvane_catalogue_module(k, i, &m, error, sizeof error, NULL);
    printf("%s\n", m.path.data != NULL ? m.path.data : m.no_path_reason.data);
    if (firmware == NULL && m.location == KORVANE_LOCATION_FW) firmware = m.path.data;
  }
  /* The record's texts stay valid until the next korvane_catalogue. */
  if (firmware != NULL && korvane_get_module_status(k, firmware, &on, error, sizeof error, NULL) != KORVANE_OK) {
    fprintf(stderr, "%s\n", error);
  } else if (firmware != NULL) {
    printf("first firmware module: %s\n", on ? "on" : "off");
  }
  korvane_destroy(k);
  return 0;
}
