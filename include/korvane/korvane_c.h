/**
 * @file korvane_c.h
 * @brief The C interface of Korvane, for hosts that cannot share the
 * library's C++ runtime: C, C++ of another toolchain, C# (P/Invoke), Python
 * (ctypes). It compiles as C99 and as C++ and uses no C++ type.
 *
 * A host creates a handle, may give it a logger callback, calls korvane_init(),
 * then reads and writes module parameter blocks and on/off status by module
 * path, with the meaning of the C++ class in Korvane.h. The catalogue that
 * init discovered can be read as data, each record with the module path that
 * addresses it.
 *
 * Text is UTF-8, in and out, zero-terminated. Lone UTF-16 surrogates in the
 * library's text come out as U+FFFD.
 *
 * Every operation returns a ::korvane_result. No exception ever crosses this
 * interface.
 *
 * Error text: the operations take (error, error_size, error_needed). On any
 * result but #KORVANE_OK the text (the class's error text, the exception's
 * text, or ours for a bad argument) is written into `error`, cut at a
 * character boundary to fit `error_size` bytes with its terminating zero, and
 * `*error_needed` (when not null) receives the bytes the whole text needs,
 * its zero included, so that a host can call again with a larger buffer.
 * `error` may be null when `error_size` is 0. On #KORVANE_OK neither is
 * touched. korvane_result_text() names a result without a call's text.
 *
 * Handles: a handle is a value the library hands out, not an address, and
 * is never handed out again once destroyed. A call on a destroyed handle, or
 * on a value korvane_create() never returned, is refused with
 * #KORVANE_MISUSE and a text, whatever was created since; nothing freed is
 * ever read to tell.
 *
 * Threads: a handle may be called from several threads; calls on one handle
 * are serialised, as for the class. The logger may call back into the
 * handle: korvane_set_logger() and the catalogue work there, an operation
 * fails (#KORVANE_FAILED) with the class's text. COM is entered by
 * korvane_init() on the calling thread and left when the handle is destroyed
 * on that thread.
 */
#ifndef KORVANE_KORVANE_C_H
#define KORVANE_KORVANE_C_H

#include <stddef.h>
#include <stdint.h>

/**
 * @def KORVANE_C_API
 * Marks what korvane_c exports: dllexport while it is built, dllimport for
 * its hosts (nothing with KORVANE_C_STATIC) on Windows; default visibility
 * elsewhere.
 *
 * @def KORVANE_C_CALL
 * The calling convention of every function and of the logger: the
 * platform's C one (`__cdecl` on Windows).
 */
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

/** Raised whenever a declaration here changes its meaning or layout. */
#define KORVANE_C_INTERFACE_VERSION 2

#ifdef __cplusplus
extern "C" {
#endif

/** What a call of this interface returns. The values are fixed: hosts of
 * other languages compare the numbers. */
typedef enum korvane_result {
  KORVANE_OK = 1,     /**< It happened. */
  KORVANE_FAILED = 0, /**< It failed, as the class's call returns 0; the error text is the class's. */
  KORVANE_EXCEPTION = -1, /**< The library raised an exception, caught here; the error text is its text. */
  /** Refused before the library was called: a null handle, text or
   * out-pointer, text that is not UTF-8, an index beyond the catalogue. */
  KORVANE_BAD_ARGUMENT = -2,
  /** korvane_read_parameters(): the block is larger than the caller's
   * buffer, which is untouched; the size it needs has been written. */
  KORVANE_MORE_DATA = -3,
  /** The handle was used wrongly, and nothing was done: it was destroyed
   * already, is being destroyed, was never made by korvane_create(), or
   * korvane_destroy() was called from inside its own logger. */
  KORVANE_MISUSE = -4
} korvane_result;

/** The level of a logged message. */
typedef enum korvane_log_level {
  KORVANE_LOG_INFO = 0, /**< Progress and information. */
  KORVANE_LOG_ERROR = 1 /**< An error. */
} korvane_log_level;

/** Where a catalogued module runs (korvane_module::location), with the
 * numbers the library's log dump prints. */
typedef enum korvane_location {
  KORVANE_LOCATION_UNKNOWN = 0, /**< Not known. */
  KORVANE_LOCATION_FW = 1,      /**< A firmware module on the audio DSP. */
  KORVANE_LOCATION_APO = 2      /**< An audio processing object. */
} korvane_location;

/** Whether a module is wrapped by another (korvane_module::level). */
typedef enum korvane_level {
  KORVANE_LEVEL_NOT_WRAPPED = 0, /**< A module in its own right. */
  KORVANE_LEVEL_WRAPPED = 1      /**< A module that another module wraps. */
} korvane_level;

/** The effect stage of a module (korvane_module::type). */
typedef enum korvane_type {
  KORVANE_TYPE_LFX = 0, /**< Local effect. */
  KORVANE_TYPE_SFX = 1, /**< Stream effect. */
  KORVANE_TYPE_MFX = 2, /**< Mode effect. */
  KORVANE_TYPE_EFX = 3  /**< Endpoint effect. */
} korvane_type;

/** The data flow of a module's endpoint (korvane_module::flow). */
typedef enum korvane_flow {
  KORVANE_FLOW_RENDER = 0,  /**< A render endpoint. */
  KORVANE_FLOW_CAPTURE = 1, /**< A capture endpoint. */
  KORVANE_FLOW_NOT_SET = 3  /**< The record names no flow. */
} korvane_flow;

/** One Korvane object, opaque to the host. */
typedef struct korvane_handle korvane_handle;

/** Receives every diagnostic of a handle.
 * @param context The context given to korvane_set_logger(), as it was given.
 * @param level A ::korvane_log_level.
 * @param text The message in UTF-8, `length` bytes long with a zero after
 *             them; valid only during the call.
 * @param length The message's length in bytes, without the zero. */
typedef void(KORVANE_C_CALL* korvane_logger)(void* context, unsigned char level, const char* text, size_t length);

/** UTF-8 text the library hands out. */
typedef struct korvane_text {
  const char* data; /**< The text, a zero after it; null for a text that is absent. */
  size_t length;    /**< Its length in bytes, without the zero. */
} korvane_text;

/** One record of the catalogue. */
typedef struct korvane_module {
  int32_t location;           /**< A ::korvane_location. */
  int32_t level;              /**< A ::korvane_level. */
  int32_t type;               /**< A ::korvane_type. */
  int32_t flow;               /**< A ::korvane_flow. */
  uint32_t property_pin_id;   /**< The pin that answers the module's requests; firmware modules only, 0 otherwise. */
  korvane_text module_guid;   /**< The module's GUID, braced, lower case. */
  korvane_text device_id;     /**< The device id of the module's endpoint. */
  korvane_text endpoint_name; /**< The endpoint's name, as the device path gives it. */
  korvane_text endpoint_guid; /**< The endpoint's GUID, braced, lower case. */
  /** The module path that addresses this module on this Windows version;
   * absent where none does, and then no_path_reason says why. */
  korvane_text path;
  korvane_text no_path_reason; /**< Why no path addresses the module; absent when one does. */
} korvane_module;

/** The interface version of the library loaded; a host compares it with the
 * #KORVANE_C_INTERFACE_VERSION it was built with.
 * @return The library's #KORVANE_C_INTERFACE_VERSION. */
KORVANE_C_API uint32_t KORVANE_C_CALL korvane_interface_version(void);

/** The library's version.
 * @return "major.minor.patch", a static text. */
KORVANE_C_API const char* KORVANE_C_CALL korvane_library_version(void);

/** Names a result, for a host that has no call's error text at hand.
 * @param result A value a call of this interface returned.
 * @return A static English text, one for each ::korvane_result and one for
 *         any other value; never null. */
KORVANE_C_API const char* KORVANE_C_CALL korvane_result_text(int32_t result);

/** Creates an object.
 * @return A new handle, or null when memory runs out (or about a million
 *         handles are live at once). */
KORVANE_C_API korvane_handle* KORVANE_C_CALL korvane_create(void);

/** Frees the object and leaves COM if init entered it on this thread. From
 * the moment it begins, new calls on the handle are refused
 * (#KORVANE_MISUSE); it waits for the calls already inside the handle, on
 * other threads, to return, so a logger must not wait for the destroying
 * thread. Called from inside the handle's own logger (which runs inside one of
 * its calls, so the wait would never end) it is refused and changes nothing.
 * @param handle The handle to destroy; null is ignored.
 * @return #KORVANE_OK when the handle is gone (or was null), #KORVANE_MISUSE
 *         for a handle destroyed already, being destroyed on another thread,
 *         never made by korvane_create(), or destroyed from inside its own
 *         logger. */
KORVANE_C_API korvane_result KORVANE_C_CALL korvane_destroy(korvane_handle* handle);

/** Sets the logger and its context. Once this returns, no call on another
 * thread is still in the previous logger, and the messages that follow go to
 * the new one (also when it is set from inside the logger).
 * @param handle The object.
 * @param logger Receives every message from now on; null silences the library.
 * @param context Handed back to the logger on every call.
 * @return #KORVANE_OK, #KORVANE_BAD_ARGUMENT (null handle), #KORVANE_MISUSE
 *         (a handle that is not live) or #KORVANE_EXCEPTION (out of memory). */
KORVANE_C_API korvane_result KORVANE_C_CALL korvane_set_logger(korvane_handle* handle, korvane_logger logger,
                                                               void* context);

/** Enters COM (multithreaded), discovers the modules and logs the catalogue.
 * @param handle The object.
 * @param error Receives the error text on any result but #KORVANE_OK.
 * @param error_size The size of `error` in bytes (0 when `error` is null).
 * @param error_needed When not null, receives the bytes the whole error text needs.
 * @return A ::korvane_result. */
KORVANE_C_API korvane_result KORVANE_C_CALL korvane_init(korvane_handle* handle, char* error, size_t error_size,
                                                         size_t* error_needed);

/** Writes a module's parameter block.
 * @param handle The object.
 * @param module_path The module path, as the class takes it.
 * @param parameter_id The parameter identifier text, as the class takes it
 *        ("12" for a firmware parameter number; "{GUID},pid" for an APO property).
 * @param data The block; may be null when `size` is 0. A null one with a
 *        size fails (#KORVANE_FAILED) with the class's text, as every failure
 *        of the class does.
 * @param size The block's size in bytes.
 * @param error Receives the error text on any result but #KORVANE_OK.
 * @param error_size The size of `error` in bytes (0 when `error` is null).
 * @param error_needed When not null, receives the bytes the whole error text needs.
 * @return A ::korvane_result. */
KORVANE_C_API korvane_result KORVANE_C_CALL korvane_set_parameters(korvane_handle* handle, const char* module_path,
                                                                   const char* parameter_id, const uint8_t* data,
                                                                   uint64_t size, char* error, size_t error_size,
                                                                   size_t* error_needed);

/** Reads a module's parameter block, which must be exactly `size` bytes long.
 * @param handle The object.
 * @param module_path The module path, as the class takes it.
 * @param parameter_id The parameter identifier text, as for korvane_set_parameters().
 * @param data Receives the block; may be null when `size` is 0, as for
 *        korvane_set_parameters(). Untouched unless the call succeeds.
 * @param size The size of `data` in bytes.
 * @param error Receives the error text on any result but #KORVANE_OK.
 * @param error_size The size of `error` in bytes (0 when `error` is null).
 * @param error_needed When not null, receives the bytes the whole error text needs.
 * @return A ::korvane_result. */
KORVANE_C_API korvane_result KORVANE_C_CALL korvane_get_parameters(korvane_handle* handle, const char* module_path,
                                                                   const char* parameter_id, uint8_t* data,
                                                                   uint64_t size, char* error, size_t error_size,
                                                                   size_t* error_needed);

/** Reads a module's parameter block at the size the module holds, for a host
 * that does not know that size, in the two-call way of Windows functions such
 * as RegQueryValueExW: first ask the size (`data` null), then read into a
 * buffer of that size. A firmware module answers with the block it holds; an
 * APO module's block is the FX property value under the identifier's key.
 * The block may change between the two calls: a host that gets
 * #KORVANE_MORE_DATA calls again with a buffer of the size now written. The
 * class's own korvane_get_parameters() keeps its rule of an exact size.
 * @param handle The object.
 * @param module_path The module path, as the class takes it.
 * @param parameter_id The parameter identifier text, as for korvane_set_parameters().
 * @param data Receives the block; null to ask for its size only. Untouched
 *        unless the call returns #KORVANE_OK.
 * @param size On entry the size of `data` in bytes (not looked at when
 *        `data` is null); on #KORVANE_OK and #KORVANE_MORE_DATA it receives
 *        the block's size. Must not be null.
 * @param error Receives the error text on any result but #KORVANE_OK.
 * @param error_size The size of `error` in bytes (0 when `error` is null).
 * @param error_needed When not null, receives the bytes the whole error text needs.
 * @return #KORVANE_OK (the block read, or only its size asked),
 *         #KORVANE_MORE_DATA (`data` too small), or the other results as for
 *         korvane_get_parameters(), with the class's texts. */
KORVANE_C_API korvane_result KORVANE_C_CALL korvane_read_parameters(korvane_handle* handle, const char* module_path,
                                                                    const char* parameter_id, uint8_t* data,
                                                                    uint64_t* size, char* error, size_t error_size,
                                                                    size_t* error_needed);

/** Switches a module on or off.
 * @param handle The object.
 * @param module_path The module path, as the class takes it.
 * @param status 1 on, 0 off (other values are passed on as they are).
 * @param error Receives the error text on any result but #KORVANE_OK.
 * @param error_size The size of `error` in bytes (0 when `error` is null).
 * @param error_needed When not null, receives the bytes the whole error text needs.
 * @return A ::korvane_result. */
KORVANE_C_API korvane_result KORVANE_C_CALL korvane_set_module_status(korvane_handle* handle, const char* module_path,
                                                                      uint8_t status, char* error, size_t error_size,
                                                                      size_t* error_needed);

/** Reads whether a module is on.
 * @param handle The object.
 * @param module_path The module path, as the class takes it.
 * @param status Receives 1 on, 0 off (or the byte the module answers);
 *        left as the host set it unless the call succeeds.
 * @param error Receives the error text on any result but #KORVANE_OK.
 * @param error_size The size of `error` in bytes (0 when `error` is null).
 * @param error_needed When not null, receives the bytes the whole error text needs.
 * @return A ::korvane_result. */
KORVANE_C_API korvane_result KORVANE_C_CALL korvane_get_module_status(korvane_handle* handle, const char* module_path,
                                                                      uint8_t* status, char* error, size_t error_size,
                                                                      size_t* error_needed);

/** Takes a copy of the catalogue the object holds now (init's, or a later
 * rediscovery's). Before init the catalogue is empty and the answer is 0.
 * @param handle The object.
 * @param count When not null, receives the copy's number of records.
 * @param windows81_or_later When not null, receives 1 when this Windows
 *        answers as 8.1 or later, which decides the paths, and 0 otherwise.
 * @param error Receives the error text on any result but #KORVANE_OK.
 * @param error_size The size of `error` in bytes (0 when `error` is null).
 * @param error_needed When not null, receives the bytes the whole error text needs.
 * @return A ::korvane_result. */
KORVANE_C_API korvane_result KORVANE_C_CALL korvane_catalogue(korvane_handle* handle, size_t* count,
                                                              uint8_t* windows81_or_later, char* error,
                                                              size_t error_size, size_t* error_needed);

/** Reads a record of the last copy korvane_catalogue() took. Its texts stay
 * valid until the next korvane_catalogue() or korvane_destroy() on this handle.
 * @param handle The object.
 * @param index The record's index in the copy; one beyond it is a bad argument.
 * @param module Receives the record.
 * @param error Receives the error text on any result but #KORVANE_OK.
 * @param error_size The size of `error` in bytes (0 when `error` is null).
 * @param error_needed When not null, receives the bytes the whole error text needs.
 * @return A ::korvane_result. */
KORVANE_C_API korvane_result KORVANE_C_CALL korvane_catalogue_module(korvane_handle* handle, size_t index,
                                                                     korvane_module* module, char* error,
                                                                     size_t error_size, size_t* error_needed);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_KORVANE_C_H */
