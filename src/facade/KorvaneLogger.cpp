/*
 * Passes a message on only while a host logger is set.
 */
#include "facade/KorvaneLogger.h"

void KorvaneLogger::Log(unsigned char level, const std::wstring& message) {
  if (inner != nullptr) inner->Log(level, message);
}
