/* korvane_c: the C interface of Korvane, for hosts that cannot share the
 * library's C++ runtime: C, C++ of another toolchain, C# (P/Invoke), Python
 * (ctypes). It compiles as C99 and as C++ and uses no C++ type.
 *
 * A host creates a handle, may give it a logger callback, calls korvane_init,
 * then reads and writes module parameter blocks and on/off status by module
 * path, with the meaning of the C++ class in Korvane.h. The catalogue that
 * init discovered can be read as data, each record with the module path that
 * addresses it.
 *
 * Text is UTF-8, in and out, zero-terminated. Lone UTF-16 surrogates in the
 * library's text come out as U+FFFD.
 *
 * Every operation returns one of:
 *   KORVANE_OK (1)            it happened;
 *   KORVANE_FAILED (0)        it failed, as the class's call returns 0;
 *   KORVANE_EXCEPTION (-1)    the library raised an exception, caught here;
 *   KORVANE_BAD_ARGUMENT (-2) refused before the library was called: a null
 *                             handle, text or out-pointer, text that is not
 *                             UTF-8, an index beyond the catalogue.
 * No exception ever crosses this interface.
 *
 * Error text: the operations take (error, error_size, error_needed). On any
 * result but KORVANE_OK the text (the class's error text, the exception's
 * text, or ours for a bad argument) is written into `error`, cut at a
 * character boundary to fit `error_size` bytes with its terminating zero, and
 * `*error_needed` (when not null) receives the bytes the whole text needs,
 * its zero included, so that a host can call again with a larger buffer.
 * `error` may be null when `error_size` is 0. On KORVANE_OK neither is
 * touched.
 *
 * Threads: a handle may be called from several threads; calls on one handle
 * are serialised, as for the class. The logger may call back into the
 * handle: korvane_set_logger and the catalogue work there, an operation
 * fails (0) with the class's text. COM is entered by korvane_init on the
 * calling thread and left when the handle is destroyed on that thread.
 */
#ifndef KORVANE_KORVANE_C_H
#define KORVANE_KORVANE_C_H

#include <stddef.h>
#include <stdint.h>

/* KORVANE_C_API marks what korvane_c exports; KORVANE_C_CALL is the calling
 * convention of every function and of the logger (the platform's C one). */
#if defined(_WIN32)
#if defined(KORVANE_C_BUILDING)
#define KORVANE_C_API __declspec(dllexport)
#elif defined(KORVANE_C_STATIC)
#define KORVANE_C_API
#else
#define KORVANE_C_API __declspec(dllimport)
#endif
#define KORVANE_C_CALL __cdecl
#else
#if defined(__GNUC__)
#define KORVANE_C_API __attribute__((visibility("default")))
#else
#define KORVANE_C_API
#endif
#define KORVANE_C_CALL
#endif

/* Raised whenever a declaration here changes its meaning or layout. */
#define KORVANE_C_INTERFACE_VERSION 1

#define KORVANE_OK 1
#define KORVANE_FAILED 0
#define KORVANE_EXCEPTION (-1)
#define KORVANE_BAD_ARGUMENT (-2)

/* Log levels. */
#define KORVANE_LOG_INFO 0
#define KORVANE_LOG_ERROR 1

/* Record fields, with the numbers the library's log dump prints. */
#define KORVANE_LOCATION_UNKNOWN 0
#define KORVANE_LOCATION_FW 1
#define KORVANE_LOCATION_APO 2
#define KORVANE_LEVEL_NOT_WRAPPED 0
#define KORVANE_LEVEL_WRAPPED 1
#define KORVANE_TYPE_LFX 0
#define KORVANE_TYPE_SFX 1
#define KORVANE_TYPE_MFX 2
#define KORVANE_TYPE_EFX 3
#define KORVANE_FLOW_RENDER 0
#define KORVANE_FLOW_CAPTURE 1
#define KORVANE_FLOW_NOT_SET 3

#ifdef __cplusplus
extern "C" {
#endif

/* One Korvane object. */
typedef struct korvane_handle korvane_handle;

/* Receives every diagnostic: `text` is UTF-8, `length` bytes long (a zero
 * follows), valid only during the call. level: KORVANE_LOG_*. */
typedef void(KORVANE_C_CALL* korvane_logger)(void* context, unsigned char level, const char* text, size_t length);

/* UTF-8 text the library hands out: `length` bytes, a zero after them.
 * `data` is null for a text that is absent. */
typedef struct korvane_text {
  const char* data;
  size_t length;
} korvane_text;

/* One record of the catalogue. */
typedef struct korvane_module {
  int32_t location;         /* KORVANE_LOCATION_* */
  int32_t level;            /* KORVANE_LEVEL_* */
  int32_t type;             /* KORVANE_TYPE_* */
  int32_t flow;             /* KORVANE_FLOW_* */
  uint32_t property_pin_id; /* firmware modules only; 0 otherwise */
  korvane_text module_guid;   /* braced, lower case */
  korvane_text device_id;
  korvane_text endpoint_name;
  korvane_text endpoint_guid; /* braced, lower case */
  /* The module path that addresses this module on this Windows version;
   * absent where none does, and then no_path_reason says why. */
  korvane_text path;
  korvane_text no_path_reason;
} korvane_module;

/* KORVANE_C_INTERFACE_VERSION of the library loaded; a host compares it with
 * the one it was built with. */
KORVANE_C_API uint32_t KORVANE_C_CALL korvane_interface_version(void);

/* The library's version, "major.minor.patch". */
KORVANE_C_API const char* KORVANE_C_CALL korvane_library_version(void);

/* A new object, or null when memory runs out. */
KORVANE_C_API korvane_handle* KORVANE_C_CALL korvane_create(void);

/* Frees the object and leaves COM if init entered it on this thread. Null is
 * ignored. No other call on the handle may be running (on another thread, or
 * the one whose logger makes this call), and none may follow. */
KORVANE_C_API void KORVANE_C_CALL korvane_destroy(korvane_handle* handle);

/* Sets the logger and its context, handed back on every call; a null logger
 * silences the library. Once this returns, no call on another thread is
 * still in the previous logger, and the messages that follow go to the new
 * one (also when it is set from inside the logger). KORVANE_OK,
 * KORVANE_BAD_ARGUMENT (null handle) or KORVANE_EXCEPTION (out of memory). */
KORVANE_C_API int32_t KORVANE_C_CALL korvane_set_logger(korvane_handle* handle, korvane_logger logger,
                                                        void* context);

/* Enters COM (multithreaded), discovers the modules and logs the catalogue. */
KORVANE_C_API int32_t KORVANE_C_CALL korvane_init(korvane_handle* handle, char* error, size_t error_size,
                                                  size_t* error_needed);

/* parameter_id: the parameter identifier text, as the class takes it ("12"
 * for a firmware parameter number; "{GUID},pid" for an APO property). `data`
 * may be null when `size` is 0; a null one with a size fails (0) with the
 * class's text, as every failure of the class does. */
KORVANE_C_API int32_t KORVANE_C_CALL korvane_set_parameters(korvane_handle* handle, const char* module_path,
                                                            const char* parameter_id, const uint8_t* data,
                                                            uint64_t size, char* error, size_t error_size,
                                                            size_t* error_needed);
KORVANE_C_API int32_t KORVANE_C_CALL korvane_get_parameters(korvane_handle* handle, const char* module_path,
                                                            const char* parameter_id, uint8_t* data, uint64_t size,
                                                            char* error, size_t error_size, size_t* error_needed);

/* status: 1 on, 0 off (other values are passed on as they are). */
KORVANE_C_API int32_t KORVANE_C_CALL korvane_set_module_status(korvane_handle* handle, const char* module_path,
                                                               uint8_t status, char* error, size_t error_size,
                                                               size_t* error_needed);
KORVANE_C_API int32_t KORVANE_C_CALL korvane_get_module_status(korvane_handle* handle, const char* module_path,
                                                               uint8_t* status, char* error, size_t error_size,
                                                               size_t* error_needed);

/* Takes a copy of the catalogue the object holds now (init's, or a later
 * rediscovery's) and gives its number of records and whether this Windows
 * answers as 8.1 or later, which decides the paths (either pointer may be
 * null). Before init the catalogue is empty and the answer is 0. */
KORVANE_C_API int32_t KORVANE_C_CALL korvane_catalogue(korvane_handle* handle, size_t* count,
                                                       uint8_t* windows81_or_later, char* error, size_t error_size,
                                                       size_t* error_needed);

/* Record `index` of the last copy korvane_catalogue took. Its texts stay
 * valid until the next korvane_catalogue or korvane_destroy on this handle.
 * An index beyond the copy is a bad argument. */
KORVANE_C_API int32_t KORVANE_C_CALL korvane_catalogue_module(korvane_handle* handle, size_t index,
                                                              korvane_module* module, char* error, size_t error_size,
                                                              size_t* error_needed);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_KORVANE_C_H */
